#pragma once
// Fixture trees for the jexprint tests: a catalogue, a sysfs with USB serial
// devices, and a listing of every file below a folder.
#include <set>
#include <string>
#include <vector>

namespace jexprint::test {

// A catalogue with two models: "Tamber M1" (VID_6B2E&PID_0A11,
// 3DPrinter\JEX_TamberM1) and "Tamber M2 Duo" (VID_6B2E&PID_0A14).
extern const char kFixtureCatalogue[];

// A USB device at <sys>/devices/usb1/<usbName> with a tty interface
// <sys>/class/tty/<tty>/device; an empty serial writes no serial file.
void AddUsbSerial(const std::string& sysRoot, const std::string& tty, const std::string& usbName,
                  const std::string& vendor, const std::string& product, const std::string& serial);
// A tty without a device link (a virtual terminal).
void AddVirtualTty(const std::string& sysRoot, const std::string& tty);

// Every regular file and symlink below `root`, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& root);

// Runs a command line and keeps the two streams.
struct CommandResult {
  int code = -1;
  std::string out;
  std::string err;
};
CommandResult RunJexprint(const std::vector<const char*>& args);

}  // namespace jexprint::test
