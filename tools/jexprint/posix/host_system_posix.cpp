/*
 * Answers questions about the machine and the process: paths, environment, terminals, user and
 * device access. The functions keep no state of their own, and where a lookup fails the caller
 * gets a plain value such as ".", an empty string or 0.
 */
#include <errno.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host_system.h"

namespace jexprint {

std::string ExecutableDir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return ".";
  return self.parent_path().string();
}

std::optional<std::string> GetEnvVar(const char* name) {
  const char* value = getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void SetEnvVar(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

std::string MakeTempDir(const char* prefix) {
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X in place, so the pattern must be a writable string and afterwards
  // holds the folder's real path.
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

bool StdoutIsTerminal() { return isatty(1) == 1; }

bool StdinIsTerminal() { return isatty(0) == 1; }

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool RunningAsRoot() { return geteuid() == 0; }

bool DeviceTreeIsRegistry() { return false; }

DeviceAccess CheckDeviceAccess(const std::string& path) {
  if (access(path.c_str(), R_OK | W_OK) == 0) return DeviceAccess::Usable;
  // ENOTDIR means that something in the middle of the path is not a folder, so the device cannot
  // be there either.
  if (errno == ENOENT || errno == ENOTDIR) return DeviceAccess::Missing;
  if (errno == EACCES || errno == EPERM || errno == EROFS) return DeviceAccess::Denied;
  return DeviceAccess::Unknown;
}

const char* LibraryFileName() { return "libjexserial.so"; }

}  // namespace jexprint
