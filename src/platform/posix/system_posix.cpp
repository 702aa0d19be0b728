// Process paths, the system directory, the debug output and the clock on Linux.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/log_open_posix.h"
#include "platform/system.h"

namespace jex::platform {

namespace {

// Supplies process paths and clock readings, and appends debug text to a file. Environment
// variables choose the debug target and can replace the default paths; they are read through
// Setting on each call, and an empty one counts as unset. Without a debug target,
// OutputDebugString does nothing.
const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::string GetProcessExecutablePath() {
  std::string path;
  if (const char* hostDir = Setting("JEX_HOST_DIR")) {
    path = hostDir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += "/host";
  } else {
    char buffer[4096];
    // readlink writes no terminating zero, so the length comes from its result. On failure the
    // path stays empty.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) path.assign(buffer, static_cast<size_t>(n));
  }
  // The Windows call fills a buffer of 260 characters and cuts longer paths.
  if (path.size() > 259) path.resize(259);
  return path;
}

std::u16string GetSystemDirectory() {
  const char* dir = Setting("JEX_SYSTEM_DIR");
  std::string narrow = dir ? dir : "/etc/jexserial";
  // The lenient conversion still yields a path when the setting is not valid UTF-8, where the
  // strict one would fail.
  return NarrowToWideLenient(narrow.data(), narrow.size());
}

char16_t PathSeparator() { return u'/'; }

bool IsPathSeparator(char16_t c) { return c == u'/'; }

void OutputDebugString(const char16_t* text) {
  const char* target = Setting("JEX_DEBUG_OUTPUT");
  if (!target || !text) return;
  size_t length = 0;
  while (text[length]) ++length;
  std::string line;
  if (!WideToNarrow(text, length, &line)) {
    // A lone surrogate stops the conversion with part of the text already in the line, so it is
    // built again: ASCII is kept and each other UTF-16 unit becomes a question mark.
    line.clear();
    for (size_t i = 0; i < length; ++i) line.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  }
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  uint32_t error = 0;
  int fd = posix_log::OpenForAppend(target, false, &error);
  if (fd < 0) return;
  // One write per line, so lines of concurrent writers do not interleave.
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

// Tells only that a target is set; whether it opens is found out in OutputDebugString.
bool DebugOutputAttached() { return Setting("JEX_DEBUG_OUTPUT") != nullptr; }

LocalTime GetLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // The milliseconds come from the same clock reading as the seconds, so the two belong together;
  // 987654321 ns gives 987.
  return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000)};
}

uint64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec / 1000000);
}

}  // namespace jex::platform
