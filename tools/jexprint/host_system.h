#pragma once
// The few services of the operating system that the tool needs besides the
// library: its own folder, environment variables, temporary folders.
#include <optional>
#include <string>

namespace jexprint {

// The folder of the running program, without a trailing separator.
std::string ExecutableDir();
std::optional<std::string> GetEnvVar(const char* name);
void SetEnvVar(const char* name, const std::string& value);
// A new, empty folder under the system's temporary folder; empty on failure.
std::string MakeTempDir(const char* prefix);
// Standard output is a terminal (progress lines are redrawn in place).
bool StdoutIsTerminal();
// Standard input is a terminal (a question can be asked).
bool StdinIsTerminal();
// The width of the terminal on standard output in columns; 0 when unknown.
int TerminalColumns();
// The program runs with the administrator's rights (root).
bool RunningAsRoot();
// Windows keeps the device tree in the registry, not in a folder.
bool DeviceTreeIsRegistry();
// Whether this user may read and write a serial device file.
enum class DeviceAccess { Usable, Missing, Denied, Unknown };
DeviceAccess CheckDeviceAccess(const std::string& path);
// The platform's file name of the library.
const char* LibraryFileName();

}  // namespace jexprint
