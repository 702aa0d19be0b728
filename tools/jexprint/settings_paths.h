#pragma once
// The folders the library reads its settings from, resolved as the library
// resolves them: an environment variable, else the default.
#include <string>

namespace jexprint {

struct SettingsPaths {
  std::string deviceTree;  // JEX_DEVICE_TREE
  std::string systemDir;   // JEX_SYSTEM_DIR
  std::string hostDir;     // JEX_HOST_DIR, default: the program's folder
};

SettingsPaths ResolveSettingsPaths();
// The catalogue file inside the host folder.
std::string CataloguePath(const SettingsPaths& paths);
// The folder of the configuration templates inside the host folder.
std::string TemplateDir(const SettingsPaths& paths);

}  // namespace jexprint
