#include "settings_paths.h"

#include "host_system.h"

namespace jexprint {

SettingsPaths ResolveSettingsPaths() {
  SettingsPaths paths;
  paths.deviceTree = GetEnvVar("JEX_DEVICE_TREE").value_or("/etc/jexserial/devicetree");
  paths.systemDir = GetEnvVar("JEX_SYSTEM_DIR").value_or("/etc/jexserial");
  paths.hostDir = GetEnvVar("JEX_HOST_DIR").value_or(ExecutableDir());
  return paths;
}

std::string CataloguePath(const SettingsPaths& paths) { return paths.hostDir + "/MS3DPrint/SupportDevices.xml"; }

std::string TemplateDir(const SettingsPaths& paths) { return paths.hostDir + "/configs"; }

}  // namespace jexprint
