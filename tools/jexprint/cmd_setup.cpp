// `jexprint setup`: registers the plugged-in printers of catalogue models in
// the device tree, with a configuration made from the model's template.
#include <filesystem>
#include <ostream>

#include "catalogue_file.h"
#include "commands.h"
#include "device_tree_dir.h"
#include "host_system.h"
#include "hresult_text.h"
#include "settings_paths.h"
#include "usb_serial_scan.h"

namespace jexprint {

int RunSetup(const CommonOptions& common, const SetupOptions& options, Streams io) {
  ApplyCommonOptions(common);
  const SettingsPaths paths = ResolveSettingsPaths();
  const auto catalogue = ReadCatalogueFile(CataloguePath(paths));
  if (!catalogue) {
    io.err << "jexprint: cannot read the catalogue '" << CataloguePath(paths) << "'\n";
    return kExitFailure;
  }
  if (DeviceTreeIsRegistry()) {
    io.err << "jexprint: on Windows the 3D print framework registers a plugged-in printer; setup is for Linux\n";
    return kExitFailure;
  }
  if (!options.portName.empty() && options.tty.empty()) {
    io.err << "jexprint: --port-name needs --tty (one name for one printer)\n";
    return kExitUsage;
  }

  int registered = 0;
  bool failed = false;
  bool ttySeen = false;
  for (const auto& device : ScanUsbSerialDevices(options.sysRoot)) {
    if (!options.tty.empty() && device.ttyName != options.tty) continue;
    ttySeen = true;
    const CatalogueModel* model = FindByUsbId(*catalogue, device.vendorId, device.productId);
    if (!model) {
      if (!options.tty.empty())
        io.err << "jexprint: " << device.ttyName << " (USB " << device.vendorId << ":" << device.productId
               << ") is not a model of the catalogue\n";
      continue;
    }
    Registration registration;
    registration.model = model;
    registration.instance = device.serial.empty() ? device.usbPath : device.serial;
    registration.comPort = device.ttyName;
    registration.portName = options.portName.empty() ? device.ttyName : options.portName;
    registration.templatePath = options.templatePath.empty()
                                    ? TemplateDir(paths) + "/" + TemplateNameFor(*model) + ".xml"
                                    : options.templatePath;
    registration.systemDir = paths.systemDir;
    io.out << "Registering " << model->model << " on " << device.ttyName << " as port " << registration.portName
           << "\n";
    if (options.dryRun) {
      io.out << "  (dry run: nothing written; configuration template " << registration.templatePath << ")\n";
      ++registered;
      continue;
    }
    std::string error;
    const auto written = RegisterPrinter(paths.deviceTree, registration, error);
    for (const auto& item : written) io.out << "  wrote " << item.path << " = " << item.value << "\n";
    if (!error.empty()) {
      io.err << "jexprint: " << error << "\n";
      failed = true;
      continue;
    }
    ++registered;
    io.out << "  print with: jexprint print JOB.gcode --port " << registration.portName << "\n";
  }
  if (!options.tty.empty() && !ttySeen) {
    io.err << "jexprint: no USB serial device named '" << options.tty << "' is plugged in\n";
    return kExitNoPrinter;
  }
  if (failed) return kExitFailure;
  if (registered == 0) {
    io.out << "No plugged-in printer of the catalogue's models was found.\n";
    return kExitNoPrinter;
  }
  return kExitOk;
}

}  // namespace jexprint
