// Process paths, the system directory, the debug output and the clocks.
#include <clocale>
#include <string>

#include "platform/system.h"
#include "platform/win32/windows_api.h"

namespace jex::platform {

std::string GetProcessExecutablePath() {
  // A buffer of MAX_PATH characters; a longer path comes back cut and
  // terminated.
  char buffer[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (length == 0) {
    CaptureLastError();
    return {};
  }
  if (length >= MAX_PATH) length = MAX_PATH - 1;
  return std::string(buffer, length);
}

std::u16string GetSystemDirectory() {
  wchar_t buffer[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0) {
    CaptureLastError();
    return {};
  }
  // A directory that does not fit the buffer is as good as none.
  if (length >= MAX_PATH) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

char16_t PathSeparator() { return u'\\'; }

void OutputDebugString(const char16_t* text) {
  if (text) OutputDebugStringW(AsWide(text));
}

bool DebugOutputAttached() { return true; }

LocalTime GetLocalTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

void UseUserDefaultLocale() { std::setlocale(LC_CTYPE, ""); }

uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

}  // namespace jex::platform
