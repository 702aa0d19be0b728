/*
 * Supplies the command-line tests with a small device catalogue, a make-believe sysfs tree and a
 * way to run the program without starting a process. The two functions that add ttys build the
 * directories and links a device search would read below a root the caller chooses, so no real
 * hardware is touched. FilesBelow lists what lies under a folder, and RunJexprint hands back the
 * exit code with both output streams as text. Failures of the file system surface as exceptions,
 * since the throwing forms of the std::filesystem calls are used.
 */
#include "fixtures.h"

#include <filesystem>
#include <sstream>
#include <vector>

#include "commands.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jexprint::test {

// The device inside the XML comment must not be taken for an entry. The second device leaves out
// the manufacturer and machine type and writes FALSE in capitals, so a reader has to cope with
// both.
const char kFixtureCatalogue[] = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- <Device><VIDPID>VID_0000&amp;PID_0000</VIDPID></Device> is a comment -->
<SupportDevices>
  <Device>
    <VIDPID>VID_6B2E&amp;PID_0A11</VIDPID>
    <Manufacturer>JEX</Manufacturer>
    <Model>Tamber M1</Model>
    <HardwareID>3DPrinter\JEX_TamberM1</HardwareID>
    <MachineType>F1A</MachineType>
    <isEncoding>false</isEncoding>
    <BedAreaWidth>140</BedAreaWidth>
  </Device>
  <Device>
    <VIDPID>VID_6B2E&amp;PID_0A14</VIDPID>
    <Model>Tamber M2 Duo</Model>
    <HardwareID>3DPrinter\JEX_TamberM2</HardwareID>
    <isEncoding>FALSE</isEncoding>
    <BedAreaWidth>150</BedAreaWidth>
  </Device>
</SupportDevices>
)";

void AddUsbSerial(const std::string& sysRoot, const std::string& tty, const std::string& usbName,
                  const std::string& vendor, const std::string& product, const std::string& serial) {
  const fs::path usb = fs::path(sysRoot) / "devices" / "usb1" / usbName;
  const fs::path interface = usb / (usbName + ":1.0");
  // Also creates the USB device's folder above the interface, which the files below are written
  // into.
  fs::create_directories(interface / "tty" / tty);
  jex::test::WriteTextFile((usb / "idVendor").string(), vendor + "\n");
  jex::test::WriteTextFile((usb / "idProduct").string(), product + "\n");
  // An empty serial means a device without one: the file is then absent, not empty.
  if (!serial.empty()) jex::test::WriteTextFile((usb / "serial").string(), serial + "\n");
  const fs::path classDir = fs::path(sysRoot) / "class" / "tty" / tty;
  fs::create_directories(classDir);
  // The link leads from the tty to its interface, and the ids lie one folder above that. Adding
  // the same tty twice under one root throws, because the link already exists.
  fs::create_directory_symlink(interface, classDir / "device");
}

// Without a "device" link there is no way from this tty to a USB device, which sets it apart from
// those AddUsbSerial makes.
void AddVirtualTty(const std::string& sysRoot, const std::string& tty) {
  fs::create_directories(fs::path(sysRoot) / "class" / "tty" / tty);
}

std::set<std::string> FilesBelow(const std::string& root) {
  std::set<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Links are looked at first because is_regular_file follows them. A link is listed under its
    // own name and never entered, so a link to a folder adds one entry and not that folder's
    // contents.
    if (it->is_symlink()) {
      files.insert(fs::relative(it->path(), root).generic_string());
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      files.insert(fs::relative(it->path(), root).generic_string());
    }
  }
  return files;
}

CommandResult RunJexprint(const std::vector<const char*>& args) {
  // The parser expects the program's name as the first argument, so callers pass only what follows
  // it.
  std::vector<const char*> argv = {"jexprint"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::ostringstream out, err;
  CommandResult result;
  result.code = RunCommandLine(static_cast<int>(argv.size()), argv.data(), Streams{out, err, false});
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace jexprint::test
