#include "printer_open.h"

#include <ostream>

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
    io.err << "the printer is busy (printing, or not answering), or its serial port is in use by another "
              "program. Wait for the running job to end, or close the other program.";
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
