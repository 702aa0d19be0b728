#pragma once
// The folders the library reads its settings from, resolved as the library
// resolves them: an environment variable, else the default.
#include <string>

namespace jexprint {

struct SettingsPaths {
  std::string deviceTree;  // JEX_DEVICE_TREE
  std::string systemDir;   // JEX_SYSTEM_DIR
  std::string hostDir;     // JEX_HOST_DIR, default: DefaultHostDir()
};

inline constexpr char kDefaultDeviceTree[] = "/etc/jexserial/devicetree";
inline constexpr char kDefaultSystemDir[] = "/etc/jexserial";

SettingsPaths ResolveSettingsPaths();
// The system folder that goes with a device tree folder: the folder that
// holds it, as /etc/jexserial holds the default tree. Configuration paths
// that setup stores are relative to it, so a tree anywhere works without
// naming the system folder too.
std::string SystemDirForTree(const std::string& deviceTree);
// The folder with MS3DPrint/SupportDevices.xml and configs/: the program's
// own folder (the build tree), else the installed data folder
// (<prefix>/share/jexserial beside <prefix>/bin).
std::string DefaultHostDir();
// The folder with the sample jobs (jobs/) besides the catalogue and the
// templates, found the same way; empty when there is none.
std::string DefaultDataDir();
// The catalogue file inside the host folder.
std::string CataloguePath(const SettingsPaths& paths);
// The folder of the configuration templates inside the host folder.
std::string TemplateDir(const SettingsPaths& paths);

}  // namespace jexprint
