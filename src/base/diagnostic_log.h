#pragma once
// The library's diagnostic channel: time-stamped entries in a UTF-16 log file
// (with a copy on the debug output) while a log file is open, and plain debug
// lines while debugging is switched on.
#include <atomic>
#include <cstdint>

#include "base/format.h"

namespace jex {

constexpr size_t kMessageCapacity = 32768;  // characters, with the terminating zero
constexpr int64_t kLogRotateBytes = 10485760;
constexpr size_t kLogPathLimit = 255;

extern std::atomic<int32_t> debugEnabled;

// True while a log file is open (WriteLog formats nothing otherwise).
bool IsLogFileOpen();

void WriteLogText(const char16_t* message);
void DebugPrintText(const char16_t* message);

template <typename... Args>
void WriteLog(FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
  if (!IsLogFileOpen()) return;
  char16_t message[kMessageCapacity];
  FormatWide<Args...>(message, kMessageCapacity, format, args...);
  WriteLogText(message);
}

template <typename... Args>
void DebugPrint(FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
  if (!debugEnabled.load(std::memory_order_relaxed)) return;
  char16_t message[kMessageCapacity];
  FormatWide<Args...>(message, kMessageCapacity, format, args...);
  DebugPrintText(message);
}

bool OpenLogFile(const char16_t* path);

// For tests: closes the log file and switches debugging off.
void ResetDiagnosticLogForTesting();

}  // namespace jex
