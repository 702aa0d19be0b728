// The log file and the debug output.
#include "base/diagnostic_log.h"

#include <algorithm>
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

// The log file is the process's, not a test's: it is written through the native
// file calls whatever file system a test has put in their place.
platform::FileId logFile = -1;
std::atomic<bool> logFileOpen{false};

constexpr uint32_t kErrorFilenameTooLong = 206;

// Both outputs carry the message behind a prefix: the file entry the time
// ("09:05:03.007 ", 13 characters), the debug line the driver's name (18). The
// message is formatted once behind room for the longer prefix, and each output
// writes its own prefix just in front of it. Each output is cut, as a buffer of
// kMessageCapacity characters would cut it.
constexpr char16_t kDebugPrefix[] = u"[JEXSerialDriver] ";
constexpr size_t kPrefixRoom = sizeof kDebugPrefix / sizeof kDebugPrefix[0] - 1;
constexpr size_t kTimeLength = 13;
constexpr size_t kLineLimit = kMessageCapacity - 1;
static_assert(kPrefixRoom >= kTimeLength);

void FormatBehindPrefix(LineText& line, std::string_view format, const FormatArg* args, size_t count) {
  for (size_t i = 0; i < kPrefixRoom; ++i) line.Put(u' ');
  FormatAppend(line, format, args, count);
}

void PutDigits(char16_t* out, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  }
}

// "hh:mm:ss.mmm " of the local time.
void PutTimeStamp(char16_t* out) {
  const platform::LocalTime now = platform::GetLocalTime();
  PutDigits(out, now.hour, 2);
  out[2] = u':';
  PutDigits(out + 3, now.minute, 2);
  out[5] = u':';
  PutDigits(out + 6, now.second, 2);
  out[8] = u'.';
  PutDigits(out + 9, now.millisecond, 3);
  out[12] = u' ';
}

[[maybe_unused]] void SwapBytes(char16_t* text, size_t length) {
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>((text[i] >> 8) | (text[i] << 8));
}

// One entry is one write of its characters, as UTF-16LE (the characters are put
// back afterwards: the debug line is made from the same buffer).
void WriteEntry(char16_t* entry, size_t length) {
  platform::LockHolder hold(LogLock());
  if (logFile == -1) return;
  if constexpr (std::endian::native != std::endian::little) SwapBytes(entry, length);
  platform::NativeFiles().Write(logFile, entry, length * 2);
  if constexpr (std::endian::native != std::endian::little) SwapBytes(entry, length);
}

// The debug line of a message formatted behind the prefix room.
void SendDebugLine(LineText& line) {
  char16_t* text = line.data();
  std::copy(kDebugPrefix, kDebugPrefix + kPrefixRoom, text);
  const size_t length = std::min(line.size(), kLineLimit);
  text[length] = 0;
  platform::OutputDebugString(text);
}

// The failure messages of OpenLogFile are written while no log file is open and
// before anyone may have asked for the debug output; they always go to the
// debug output, so that a user who watches it can see why no log appeared.
template <typename... Args>
void ReportLogFailure(FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
  const FormatArg list[sizeof...(Args) + 1] = {MakeFormatArg(args)..., FormatArg{}};
  LineText line(kPrefixRoom + kLineLimit);
  FormatBehindPrefix(line, format.text(), list, sizeof...(Args));
  SendDebugLine(line);
}

void CloseLogFile() {
  logFileOpen.store(false, std::memory_order_release);
  if (logFile != -1) platform::NativeFiles().Close(logFile);
  logFile = -1;
}

}  // namespace

bool IsLogFileOpen() { return logFileOpen.load(std::memory_order_acquire); }

bool IsDebugOutputOn() {
  return debugEnabled.load(std::memory_order_relaxed) != 0 && platform::DebugOutputAttached();
}

void WriteLogLine(std::string_view format, const FormatArg* args, size_t count) {
  LineText line(kPrefixRoom + kLineLimit);
  FormatBehindPrefix(line, format, args, count);
  const size_t message = line.size() - kPrefixRoom;
  // The debug line goes out whenever debugging is on, and with every entry of
  // an open log file.
  const bool toFile = IsLogFileOpen();
  const bool toDebug = toFile || IsDebugOutputOn();
  if (toFile) {
    char16_t* entry = line.data() + kPrefixRoom - kTimeLength;
    PutTimeStamp(entry);
    WriteEntry(entry, std::min(kTimeLength + message, kLineLimit));
  }
  if (toDebug) SendDebugLine(line);
}

void DebugPrintLine(std::string_view format, const FormatArg* args, size_t count) {
  LineText line(kLineLimit);
  FormatAppend(line, format, args, count);
  platform::OutputDebugString(line.data());
}

bool OpenLogFile(const char16_t* path) {
  if (!path) return false;
  size_t length = WideLength(path);
  platform::LockHolder hold(LogLock());
  // The rotated name (path + ".bak") must fit in 260 characters.
  if (length > kLogPathLimit) {
    ReportLogFailure("Failed to create the log file '%s': 0x%08X\n", path, kErrorFilenameTooLong);
    return false;
  }
  if (logFile != -1) {
    int64_t size = platform::NativeFiles().Size(logFile);
    if (size < 0 || size < kLogRotateBytes) return false;
    CloseLogFile();
    std::u16string backup(path, length);
    backup += u".bak";
    if (!platform::NativeFiles().Move(path, backup.c_str()))
      ReportLogFailure("Failed to move the log file '%s': 0x%08X\n", path, platform::GetLastError());
  }
  // A new log starts empty, as each run's log did when it was created afresh;
  // from then on every entry is appended at the file's end, so that a second
  // process logging to the same file never leaves a gap of zero bytes behind
  // the entries the other wrote.
  platform::FileId created = platform::OpenLogForAppend(path, true);
  if (created == -1) {
    ReportLogFailure("Failed to create the log file '%s': 0x%08X\n", path, platform::GetLastError());
    return false;
  }
  static const unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
  platform::NativeFiles().Write(created, kByteOrderMark, sizeof kByteOrderMark);
  logFile = created;
  logFileOpen.store(true, std::memory_order_release);
  return true;
}

void ResetDiagnosticLogForTesting() {
  platform::LockHolder hold(LogLock());
  CloseLogFile();
  debugEnabled.store(0);
}

}  // namespace jex
