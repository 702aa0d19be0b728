/*
 * Answers questions about the process and its surroundings through the Win32 API and the wide C
 * runtime. Names and values of environment variables cross from UTF-8 to UTF-16 and back on the
 * way.
 */
#include <windows.h>

#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "host_system.h"
#include "utf16_text.h"

namespace jexprint {

std::string ExecutableDir() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  // A full buffer means the path was cut short, so it counts as a failure too and the current
  // folder stands in.
  if (length == 0 || length >= std::size(buffer)) return ".";
  return std::filesystem::path(std::wstring(buffer, length)).parent_path().string();
}

std::optional<std::string> GetEnvVar(const char* name) {
  const wchar_t* value = _wgetenv(ToWide(name).c_str());
  if (!value) return std::nullopt;
  return ToUtf8(WideView(value));
}

// An empty value removes the variable, as the Windows runtime defines it.
void SetEnvVar(const char* name, const std::string& value) {
  _wputenv_s(ToWide(name).c_str(), ToWide(value).c_str());
}

std::string MakeTempDir(const char* prefix) {
  std::error_code error;
  const auto base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto dir = base / (std::string(prefix) + std::to_string(random()));
    // An existing folder gives false without an error, so the next random name is tried; after 16
    // attempts the result is empty.
    if (std::filesystem::create_directory(dir, error)) return dir.string();
  }
  return {};
}

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  // Both window edges are inclusive: 0 to 79 makes 80 columns. Output that is no console gives 0
  // above.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// The device tree is the registry there; nothing of setup's depends on it.
bool RunningAsRoot() { return false; }

bool DeviceTreeIsRegistry() { return true; }

// COM ports are not files to look at; the library's answer has to do.
DeviceAccess CheckDeviceAccess(const std::string&) { return DeviceAccess::Unknown; }

const char* LibraryFileName() { return "jexserial.dll"; }

}  // namespace jexprint
