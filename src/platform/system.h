#pragma once
// What the host system provides besides ports, files and the device tree.
#include <cstdint>
#include <string>

namespace jex::platform {

// The full path of the host process's executable as 8-bit text, at most 260
// characters (GetModuleFileNameA). On Linux, with JEX_HOST_DIR set, a path of a
// file inside that directory, so that the directory is the host directory.
std::string GetProcessExecutablePath();
// The system directory that relative configuration paths are joined to
// (Linux: JEX_SYSTEM_DIR, default /etc/jexserial). Empty when unavailable.
std::u16string GetSystemDirectory();
// The separator between directory and name in paths built from parts.
char16_t PathSeparator();
// True for a character that separates directory and name in a path the host
// gave (Windows takes "/" as well as "\").
bool IsPathSeparator(char16_t c);

// One line for the debugger (OutputDebugStringW; Linux: appended to the file
// named by JEX_DEBUG_OUTPUT, dropped when unset, and opened as the log file is:
// never through a link, only the user's own regular file, made 0600).
void OutputDebugString(const char16_t* text);
// False when a debugger line would go nowhere (Linux without JEX_DEBUG_OUTPUT),
// so that callers can skip building it. Windows: always true, since a debugger
// or a viewer of the debug output may listen at any time.
bool DebugOutputAttached();

struct LocalTime {
  int hour, minute, second, millisecond;
};
LocalTime GetLocalTime();

// The C library's character-type locale switched to the user's default for the
// whole process (used once before the first wide-to-8-bit conversion).
void UseUserDefaultLocale();

// Conversions between wide text and the 8-bit text of the current locale
// (Linux: UTF-8). The strict forms fail on text that does not convert; the
// lenient form widens each unconvertible byte to the character of its value.
bool WideToNarrow(const char16_t* text, size_t length, std::string* out);
bool NarrowToWide(const char* text, size_t length, std::u16string* out);
std::u16string NarrowToWideLenient(const char* text, size_t length);

// Monotonic milliseconds, for time-outs and progress rates.
uint64_t MonotonicMilliseconds();

}  // namespace jex::platform
