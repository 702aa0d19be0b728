#include "printer_open.h"

#include <cctype>
#include <ostream>

#include "catalogue_file.h"
#include "device_tree_dir.h"
#include "file_bytes.h"
#include "host_system.h"
#include "hresult_text.h"
#include "settings_paths.h"

namespace jexprint {

std::unique_ptr<LoadedLibrary> LoadLibraryFor(const CommonOptions& common, Streams io) {
  ApplyCommonOptions(common);
  const std::string path = common.library.empty() ? DefaultLibraryPath() : common.library;
  std::string error;
  auto library = LoadJexLibrary(path, error);
  if (!library) io.err << "jexprint: " << error << " (give its path with --library)\n";
  return library;
}

namespace {

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A configuration whose <comport> element names a device of its own: the
// library then opens that one instead of the registered one.
bool ConfigurationNamesPort(const std::string& path) {
  const std::string xml = ReadFileBytes(path).value_or("");
  const auto open = xml.find("<comport>");
  if (open == std::string::npos) return false;
  const auto close = xml.find("</comport>", open);
  const std::string value = xml.substr(open + 9, close == std::string::npos ? 0 : close - open - 9);
  return value.find_first_not_of(" \t\r\n") != std::string::npos;
}

// The registration of a port name in the directory device tree, with the
// model copied out of the catalogue it was matched against.
struct FoundPrinter {
  RegisteredPrinter printer;
  CatalogueModel model;
};
std::optional<FoundPrinter> FindRegistered(const SettingsPaths& paths, const std::string& port) {
  if (DeviceTreeIsRegistry()) return std::nullopt;
  const auto catalogue = ReadCatalogueFile(CataloguePath(paths));
  if (!catalogue) return std::nullopt;
  for (const auto& printer : ListRegisteredPrinters(paths.deviceTree, *catalogue))
    if (SameName(printer.portName, port)) return FoundPrinter{printer, *printer.model};
  return std::nullopt;
}

// The serial device registered for a port name in the directory device tree
// ("/dev/ttyACM0"), as the library names it; empty when none is known.
std::string RegisteredDevice(const SettingsPaths& paths, const std::string& port) {
  const auto found = FindRegistered(paths, port);
  if (!found || found->printer.comPort.empty()) return {};
  if (ConfigurationNamesPort(paths.systemDir + "/" + found->printer.configuration)) return {};
  const std::string& device = found->printer.comPort;
  return device[0] == '/' ? device : "/dev/" + device;
}

}  // namespace

std::optional<CatalogueModel> RegisteredModel(const std::string& port) {
  const auto found = FindRegistered(ResolveSettingsPaths(), port);
  if (!found) return std::nullopt;
  return found->model;
}

int RegisteredExtruders(const std::string& port) {
  const auto model = RegisteredModel(port);
  return model && IsTwoExtruderModel(*model) ? 2 : 0;
}

int OpenPrinter(PrinterSession& session, const PrinterOptions& options, Streams io) {
  const int32_t hr = session.Open(options.printer, options.port);
  if (hr == kS_OK) return kExitOk;
  const SettingsPaths paths = ResolveSettingsPaths();
  io.err << "jexprint: cannot open the printer on port '" << options.port << "': ";
  if (hr == kE_INVALIDARG) {
    io.err << "no printer is registered for that port in "
           << (DeviceTreeIsRegistry() ? std::string("the registry") : "the device tree '" + paths.deviceTree + "'")
           << ", or its configuration file cannot be read. 'jexprint list' shows the registered printers, "
              "'jexprint setup' registers a plugged-in one.";
  } else if (hr == kE_NOINTERFACE) {
    // The library answers the same for a device it cannot open at all; the
    // device file itself tells those cases apart.
    const std::string device = RegisteredDevice(paths, options.port);
    const DeviceAccess access = device.empty() ? DeviceAccess::Unknown : CheckDeviceAccess(device);
    if (access == DeviceAccess::Missing) {
      io.err << "its serial device " << device << " is not there: the printer is unplugged or switched off, or it "
                "came back under another name ('jexprint list' shows the devices plugged in now).";
    } else if (access == DeviceAccess::Denied) {
      io.err << "you may not read and write its serial device " << device << ". 'ls -l " << device
             << "' shows its group (usually dialout); add yourself to it and log in again.";
    } else {
      io.err << "the printer is busy (printing, or not answering), or its serial port is in use by another "
              "program. Wait for the running job to end, or close the other program.";
    }
  } else if (hr == kE_OUTOFMEMORY) {
    io.err << "the library ran out of memory.";
  } else {
    io.err << "the library refused.";
  }
  io.err << " [InitializePrint: " << DescribeHresult(hr) << "]\n";
  if (hr == kE_INVALIDARG) return kExitNoPrinter;
  if (hr == kE_NOINTERFACE) return kExitBusy;
  return kExitFailure;
}

}  // namespace jexprint
