#pragma once
// One virtual printer (jexsim) of a catalogue model on a pseudo-terminal of
// its own, registered in a device tree as `setup` registers a plugged-in
// printer. `print --simulate` and the demo start one (simulated_print.h),
// `serve --simulate` several (server/simulated_printers.h).
//
// Everything it writes goes into the caller's folders: the printer's own
// folder (its job key) and the device tree and system folder given. The printer stops when the object goes, and when a
// signal ends the program.
#include <memory>
#include <string>
#include <vector>

#include "catalogue_file.h"
#include "child_process.h"
#include "device_tree_dir.h"
#include "interrupts.h"

namespace jexprint {

struct VirtualPrinterSetup {
  const CatalogueModel* model = nullptr;
  std::string dataDir;    // holds configs/<family>.xml
  std::string simulator;  // the jexsim program; empty: beside this program
  std::string folder;     // the printer's own folder (made if missing)
  std::string tree;       // the device tree it is registered in
  std::string systemDir;  // the folder its configuration path is relative to
  std::string portName;   // the printer's port name, which InitializePrint takes
  std::string instance;   // its USB instance name
  std::string jobKey;     // for a model with encrypted jobs: the key it decrypts with (MakeJobKey)
  std::vector<std::string> simulatorArgs;  // more jexsim options (--save, ...)
};

struct VirtualPrinter {
  std::unique_ptr<ChildProcess> process;
  std::unique_ptr<ExitCleanup> stopOnSignal;  // goes before the process
  // The terminal jexsim announced ("/dev/pts/7"), which the registration
  // names. (Not a link to it in the printer's folder: the path of one may
  // pass the 31 characters a serial device's name may have.)
  std::string device;
  std::vector<WrittenItem> written;  // what the registration wrote
};

// The catalogue model's template ("<dataDir>/configs/<family>.xml").
std::string TemplatePathFor(const std::string& dataDir, const CatalogueModel& model);

// A fresh job key: 32 printable characters.
std::string MakeJobKey();
// The job key setting of the device tree (every encrypting printer of one
// tree shares it). False when it cannot be written.
bool WriteJobKeySetting(const std::string& tree, const std::string& key);

// Starts the printer and registers it. Null with `error` set when it cannot
// be started or registered (a started printer is stopped again).
std::unique_ptr<VirtualPrinter> StartVirtualPrinter(const VirtualPrinterSetup& setup, std::string& error);

}  // namespace jexprint
