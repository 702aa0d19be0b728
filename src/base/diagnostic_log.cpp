// The log file and the debug output.
#include "base/diagnostic_log.h"

#include <atomic>
#include <bit>
#include <string>

#include "base/wide_text.h"
#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "platform/system.h"

namespace jex {

std::atomic<int32_t> debugEnabled{0};

namespace {

// Opening and rotating the file take this lock, and so does each entry, so an
// entry never goes to a file that is being closed.
platform::Lock& LogLock() {
  static platform::Lock lock;
  return lock;
}

platform::File logFile;
std::atomic<bool> logFileOpen{false};

constexpr uint32_t kErrorFilenameTooLong = 206;

// The failure messages of OpenLogFile are written while no log file is open, so
// the log itself would drop them; they go to the debug output instead, so that a
// user who watches it can see why no log appeared.
template <typename... Args>
void ReportLogFailure(FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
  char16_t message[kMessageCapacity];
  FormatWide<Args...>(message, kMessageCapacity, format, args...);
  char16_t line[kMessageCapacity];
  FormatWide(line, kMessageCapacity, "[JEXSerialDriver] %ws", static_cast<const char16_t*>(message));
  platform::OutputDebugString(line);
}

}  // namespace

bool IsLogFileOpen() { return logFileOpen.load(std::memory_order_acquire); }

void WriteLogText(const char16_t* message) {
  platform::LocalTime now = platform::GetLocalTime();
  char16_t entry[kMessageCapacity];
  size_t length = FormatWide(entry, kMessageCapacity, "%02d:%02d:%02d.%03d %ws", now.hour, now.minute, now.second,
                             now.millisecond, message);
  char16_t line[kMessageCapacity];
  FormatWide(line, kMessageCapacity, "[JEXSerialDriver] %ws", message);
  platform::LockHolder hold(LogLock());
  if (!logFile.valid()) return;
  // The file is UTF-16LE; each entry is one write of its characters.
  if constexpr (std::endian::native != std::endian::little) {
    for (size_t i = 0; i < length; ++i) entry[i] = static_cast<char16_t>((entry[i] >> 8) | (entry[i] << 8));
  }
  logFile.Write(entry, length * 2);
  platform::OutputDebugString(line);
}

void DebugPrintText(const char16_t* message) { platform::OutputDebugString(message); }

bool OpenLogFile(const char16_t* path) {
  if (!path) return false;
  size_t length = WideLength(path);
  platform::LockHolder hold(LogLock());
  // The rotated name (path + ".bak") must fit in 260 characters.
  if (length > kLogPathLimit) {
    ReportLogFailure("Failed to create the log file '%s': 0x%08X\n", path, kErrorFilenameTooLong);
    return false;
  }
  if (logFile.valid()) {
    int64_t size = logFile.Size();
    if (size < 0 || size < kLogRotateBytes) return false;
    logFileOpen.store(false, std::memory_order_release);
    logFile.Close();
    std::u16string backup(path, length);
    backup += u".bak";
    if (!platform::Files().Move(path, backup.c_str()))
      ReportLogFailure("Failed to move the log file '%s': 0x%08X\n", path, platform::GetLastError());
  }
  platform::File created = platform::File::Open(path, platform::FileMode::LogCreate);
  if (!created.valid()) {
    ReportLogFailure("Failed to create the log file '%s': 0x%08X\n", path, platform::GetLastError());
    return false;
  }
  static const unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
  created.Write(kByteOrderMark, sizeof kByteOrderMark);
  logFile = std::move(created);
  logFileOpen.store(true, std::memory_order_release);
  return true;
}

void ResetDiagnosticLogForTesting() {
  platform::LockHolder hold(LogLock());
  logFileOpen.store(false, std::memory_order_release);
  logFile.Close();
  debugEnabled.store(0);
}

}  // namespace jex
