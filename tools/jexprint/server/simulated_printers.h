#pragma once
// `jexprint serve --simulate MODEL[,MODEL...]`: virtual printers for the
// server to serve instead of the registered ones, so that the server, its
// page and a slicer can be tried without hardware. serve starts them before
// it loads the library, and serves what this gives back.
//
// Each model (a family of `print --simulate`, or a catalogue model's name)
// gets one virtual printer (jexsim) on a pseudo-terminal of its own,
// registered in a device tree with a system folder of their own, all inside
// one private temporary folder (mode 0700 below $TMPDIR): nothing outside it
// is written. A printer's port name is its family ("plain", "encoding"), a
// second of the same family "plain2" and so on. When the object goes the
// printers stop and the folder is removed; a signal that ends the program
// does the same.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "scratch_folder.h"
#include "settings_paths.h"
#include "virtual_printer.h"

namespace jexprint::server {

struct SimulatedPrinterInfo {
  std::string model;     // the catalogue's model name
  std::string family;    // its family ("plain", "super", ...)
  std::string portName;  // what InitializePrint takes, and the URL segment under /printers/
  std::string device;    // the virtual printer's terminal
};

// "plain,encoding" as its names; nullopt with `error` for an empty name.
std::optional<std::vector<std::string>> ParseModelList(std::string_view text, std::string& error);

class SimulatedPrinters {
 public:
  // Starts one printer per name. `hostDir` holds the catalogue and the
  // templates (the library's host folder); `simulator` is jexsim (empty:
  // beside this program). Null with `error` when a name matches no model or
  // a printer cannot start; what was started is stopped again.
  static std::unique_ptr<SimulatedPrinters> Start(const std::vector<std::string>& models, const std::string& hostDir,
                                                  const std::string& simulator, std::string& error);
  ~SimulatedPrinters();
  SimulatedPrinters(const SimulatedPrinters&) = delete;
  SimulatedPrinters& operator=(const SimulatedPrinters&) = delete;

  // The settings the library and the server's registry are to read: the
  // private device tree, its system folder, and the host folder.
  const SettingsPaths& paths() const { return paths_; }
  // `common` with those paths, for loading the library (LoadLibraryFor).
  CommonOptions Apply(CommonOptions common) const;
  const std::vector<SimulatedPrinterInfo>& printers() const { return infos_; }
  // The private folder everything lives in.
  const std::string& folder() const { return folder_.path(); }

 private:
  SimulatedPrinters();

  ScratchFolder folder_;
  SettingsPaths paths_;
  std::vector<SimulatedPrinterInfo> infos_;
  std::vector<std::unique_ptr<VirtualPrinter>> printers_;  // stopped before the folder goes
};

}  // namespace jexprint::server
