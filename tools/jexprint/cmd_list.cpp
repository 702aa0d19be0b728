// `jexprint list`: the catalogue, the printers the device tree knows and the
// matching USB serial devices plugged in now.
#include <ostream>

#include "catalogue_file.h"
#include "commands.h"
#include "device_tree_dir.h"
#include "host_system.h"
#include "hresult_text.h"
#include "settings_paths.h"
#include "usb_serial_scan.h"

namespace jexprint {

namespace {

const char* FamilyText(const CatalogueModel& model) {
  if (model.isSuper) return "super, encrypted jobs";
  if (model.isProfessional) return "professional, encrypted jobs";
  if (model.isEncoding) return "encrypted jobs";
  if (model.isPlusSeries) return "plus series";
  if (IsTwoExtruderModel(model)) return "two extruders";
  return "plain";
}

}  // namespace

int RunList(const CommonOptions& common, const ListOptions& options, Streams io) {
  ApplyCommonOptions(common);
  const SettingsPaths paths = ResolveSettingsPaths();
  const std::string cataloguePath = CataloguePath(paths);
  const auto catalogue = ReadCatalogueFile(cataloguePath);
  if (!catalogue) {
    io.err << "jexprint: cannot read the catalogue '" << cataloguePath
           << "' (set --host-dir or JEX_HOST_DIR to the folder that holds MS3DPrint/SupportDevices.xml)\n";
    return kExitFailure;
  }

  io.out << "Models in " << cataloguePath << ":\n";
  for (const auto& model : *catalogue)
    io.out << "  " << model.vidpid << "  " << model.model << "  (" << FamilyText(model) << ", bed "
           << model.bedAreaWidth << " mm)\n";
  if (catalogue->empty()) io.out << "  (none)\n";

  if (DeviceTreeIsRegistry()) {
    io.out << "Printers: the registry holds them; the 3D print framework registers a plugged-in printer.\n";
    return kExitOk;
  }
  io.out << "Printers in the device tree " << paths.deviceTree << ":\n";
  const auto printers = ListRegisteredPrinters(paths.deviceTree, *catalogue);
  for (const auto& printer : printers)
    io.out << "  port " << printer.portName << "  model " << printer.model->model << "  serial device "
           << (printer.comPort.empty() ? "(none)" : printer.comPort) << "  configuration "
           << (printer.configuration.empty() ? "(none)" : paths.systemDir + "/" + printer.configuration) << "\n";
  if (printers.empty()) io.out << "  (none; 'jexprint setup' registers a plugged-in printer)\n";

  io.out << "USB serial devices plugged in now:\n";
  int shown = 0;
  for (const auto& device : ScanUsbSerialDevices(options.sysRoot)) {
    const CatalogueModel* model = FindByUsbId(*catalogue, device.vendorId, device.productId);
    if (!model) continue;
    bool registered = false;
    for (const auto& printer : printers) registered |= printer.comPort == device.ttyName;
    io.out << "  " << device.ttyName << "  " << model->model << "  (" << model->vidpid << ")"
           << (registered ? "  registered" : "  not registered: run 'jexprint setup'") << "\n";
    ++shown;
  }
  if (shown == 0) io.out << "  (none of the catalogue's models)\n";
  return kExitOk;
}

}  // namespace jexprint
