#pragma once
// The library's diagnostic channel: time-stamped entries in a UTF-16 log file,
// and a copy of each on the debug output while debugging is switched on, plus
// plain debug lines of their own.
#include <atomic>
#include <cstdint>

#include "base/format.h"

namespace jex {

constexpr size_t kMessageCapacity = 32768;  // characters, with the terminating zero
constexpr int64_t kLogRotateBytes = 10485760;
constexpr size_t kLogPathLimit = 255;

extern std::atomic<int32_t> debugEnabled;

// True while a log file is open.
bool IsLogFileOpen();
// True while debugging is switched on and something receives the debug output.
bool IsDebugOutputOn();
// True when a WriteLog line goes anywhere: to the log file, the debug output or
// both. When it is false WriteLog formats nothing, so a caller on a hot path
// (the upload, per packet) pays one check.
inline bool IsLogOutputOn() { return IsLogFileOpen() || IsDebugOutputOn(); }

// The formatted line to the log file and the debug output (WriteLog), or to the
// debug output alone (DebugPrint). Each builds its line in a small buffer on the
// stack that moves to the heap only for a long message.
void WriteLogLine(std::string_view format, const FormatArg* args, size_t count);
void DebugPrintLine(std::string_view format, const FormatArg* args, size_t count);

template <typename... Args>
void WriteLog(FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
  if (!IsLogOutputOn()) return;
  const FormatArg list[sizeof...(Args) + 1] = {MakeFormatArg(args)..., FormatArg{}};
  WriteLogLine(format.text(), list, sizeof...(Args));
}

template <typename... Args>
void DebugPrint(FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
  if (!IsDebugOutputOn()) return;
  const FormatArg list[sizeof...(Args) + 1] = {MakeFormatArg(args)..., FormatArg{}};
  DebugPrintLine(format.text(), list, sizeof...(Args));
}

bool OpenLogFile(const char16_t* path);

// For tests: closes the log file and switches debugging off.
void ResetDiagnosticLogForTesting();

}  // namespace jex
