/*
 * Settles each settings folder from its environment variable or else a default. The host and data
 * defaults depend on where the program lies: its own folder is tried before the installed one, and
 * the catalogue file marks a usable folder.
 */
#include "settings_paths.h"

#include <filesystem>

#include "host_system.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

// The installed data folder as seen from the program's folder.
#ifdef JEXPRINT_DATADIR_FROM_BINDIR
constexpr char kInstalledData[] = JEXPRINT_DATADIR_FROM_BINDIR;
#else
constexpr char kInstalledData[] = "../share/jexserial";
#endif

// With the error code, a missing or unreadable folder counts as no catalogue instead of throwing.
bool HoldsCatalogue(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "MS3DPrint" / "SupportDevices.xml", ec);
}

// Normalised as text, without following links: /opt/x/bin with ../share/jexserial gives
// /opt/x/share/jexserial.
fs::path InstalledDataDir() { return (fs::path(ExecutableDir()) / kInstalledData).lexically_normal(); }

}  // namespace

SettingsPaths ResolveSettingsPaths() {
  SettingsPaths paths;
  const auto tree = GetEnvVar("JEX_DEVICE_TREE");
  paths.deviceTree = tree.value_or(kDefaultDeviceTree);
  // A tree set by variable moves the system folder too: /srv/a/tree gives /srv/a, unless
  // JEX_SYSTEM_DIR is set.
  paths.systemDir = GetEnvVar("JEX_SYSTEM_DIR").value_or(tree ? SystemDirForTree(*tree) : kDefaultSystemDir);
  paths.hostDir = GetEnvVar("JEX_HOST_DIR").value_or(DefaultHostDir());
  return paths;
}

std::string SystemDirForTree(const std::string& deviceTree) {
  std::error_code ec;
  // Made absolute first, since a bare "tree" has an empty parent path.
  fs::path tree = fs::absolute(deviceTree, ec).lexically_normal();
  // "DIR/" names DIR, not an empty last part.
  if (!tree.has_filename()) tree = tree.parent_path();
  return tree.parent_path().string();
}

std::string DefaultHostDir() {
  const fs::path beside = ExecutableDir();
  if (HoldsCatalogue(beside)) return beside.string();
  const fs::path installed = InstalledDataDir();
  // With no catalogue in either place this still names the program's folder, so callers can't take
  // the file's presence for granted.
  return HoldsCatalogue(installed) ? installed.string() : beside.string();
}

std::string DefaultDataDir() {
  for (const fs::path& dir : {fs::path(ExecutableDir()), InstalledDataDir()}) {
    std::error_code ec;
    if (HoldsCatalogue(dir) && fs::is_directory(dir / "configs", ec) && fs::is_directory(dir / "jobs", ec))
      return dir.string();
  }
  return {};
}

std::string CataloguePath(const SettingsPaths& paths) { return paths.hostDir + "/MS3DPrint/SupportDevices.xml"; }

std::string TemplateDir(const SettingsPaths& paths) { return paths.hostDir + "/configs"; }

}  // namespace jexprint
