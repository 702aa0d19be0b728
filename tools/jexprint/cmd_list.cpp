// `jexprint list`: the catalogue, the printers the device tree knows and the
// matching USB serial devices plugged in now.
#include <ostream>

#include <nlohmann/json.hpp>

#include "catalogue_file.h"
#include "commands.h"
#include "device_tree_dir.h"
#include "host_system.h"
#include "hresult_text.h"
#include "json_lines.h"
#include "settings_paths.h"
#include "usb_serial_scan.h"

namespace jexprint {

namespace {

// Tests the flags in the same order as TemplateNameFor, so the text and the "family" value of the
// JSON output name the same family for a model with several flags. A change of order in one needs
// the same change in the other.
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
  // Must come first: it sets the environment variables for the folders given as options, and the
  // paths resolved next would otherwise miss them.
  ApplyCommonOptions(common);
  const SettingsPaths paths = ResolveSettingsPaths();
  const std::string cataloguePath = CataloguePath(paths);
  // Needed in every mode, so `list --port-names` also fails when the catalogue cannot be read.
  const auto catalogue = ReadCatalogueFile(cataloguePath);
  if (!catalogue) {
    io.err << "jexprint: cannot read the catalogue '" << cataloguePath
           << "' (set --host-dir or JEX_HOST_DIR to the folder that holds MS3DPrint/SupportDevices.xml)\n";
    return kExitFailure;
  }

  const bool registry = DeviceTreeIsRegistry();
  // With the registry as device tree there is no folder to read, so the list stays empty and
  // --port-names prints no names.
  const auto printers = registry ? std::vector<RegisteredPrinter>{} : ListRegisteredPrinters(paths.deviceTree, *catalogue);
  // Returns before the models are listed and the USB devices scanned, so --sys-root has no effect
  // here. Text and JSON are both issued without a test of the mode; the function leaves that
  // choice to the streams and EmitJson.
  if (options.portNames) {
    for (const auto& printer : printers) io.out << printer.portName << "\n";
    EmitJson(io, {{"event", "port-names"}, {"ports", [&] {
                    nlohmann::json names = nlohmann::json::array();
                    for (const auto& printer : printers) names.push_back(printer.portName);
                    return names;
                  }()}});
    return kExitOk;
  }

  nlohmann::json models = nlohmann::json::array();
  io.out << "Models in " << cataloguePath << ":\n";
  for (const auto& model : *catalogue) {
    io.out << "  " << model.vidpid << "  " << model.model << "  (" << FamilyText(model) << ", bed "
           << model.bedAreaWidth << " mm)\n";
    models.push_back({{"vidpid", model.vidpid}, {"model", model.model}, {"family", TemplateNameFor(model)},
                      {"encrypted", model.isEncoding}, {"bedWidth", model.bedAreaWidth}});
  }
  if (catalogue->empty()) io.out << "  (none)\n";

  if (registry) {
    io.out << "Printers: the registry holds them; the 3D print framework registers a plugged-in printer.\n";
    // This answer has no "deviceTree", "printers" or "devices" members, so a script has to allow
    // for their absence.
    EmitJson(io, {{"event", "list"}, {"catalogue", cataloguePath}, {"models", models}});
    return kExitOk;
  }
  nlohmann::json registered = nlohmann::json::array();
  io.out << "Printers in the device tree " << paths.deviceTree << ":\n";
  for (const auto& printer : printers) {
    // The stored path is relative to the system folder. An empty one is kept empty; joined, it
    // would become just the folder with a slash and hide that there is no configuration.
    const std::string configuration =
        printer.configuration.empty() ? std::string() : paths.systemDir + "/" + printer.configuration;
    io.out << "  port " << printer.portName << "  model " << printer.model->model << "  serial device "
           << (printer.comPort.empty() ? "(none)" : printer.comPort) << "  configuration "
           << (configuration.empty() ? "(none)" : configuration) << "\n";
    registered.push_back({{"port", printer.portName}, {"model", printer.model->model},
                          {"serialDevice", printer.comPort}, {"configuration", configuration}});
  }
  if (printers.empty()) io.out << "  (none; 'jexprint setup' registers a plugged-in printer)\n";

  nlohmann::json devices = nlohmann::json::array();
  io.out << "USB serial devices plugged in now:\n";
  for (const auto& device : ScanUsbSerialDevices(options.sysRoot)) {
    // A USB serial device whose ids are not in the catalogue is left out of both the text and the
    // JSON.
    const CatalogueModel* model = FindByUsbId(*catalogue, device.vendorId, device.productId);
    if (!model) continue;
    bool isRegistered = false;
    // Registered means that some printer in the tree holds this device name, for example
    // "ttyACM0"; the USB ids are not compared. A printer that comes back under another name is
    // therefore shown as not registered.
    for (const auto& printer : printers) isRegistered |= printer.comPort == device.ttyName;
    io.out << "  " << device.ttyName << "  " << model->model << "  (" << model->vidpid << ")"
           << (isRegistered ? "  registered" : "  not registered: run 'jexprint setup'") << "\n";
    devices.push_back({{"tty", device.ttyName}, {"model", model->model}, {"registered", isRegistered}});
  }
  // Counts only the devices that matched a model, so the line also appears when other USB serial
  // devices are plugged in.
  if (devices.empty()) io.out << "  (none of the catalogue's models)\n";
  EmitJson(io, {{"event", "list"}, {"catalogue", cataloguePath}, {"models", models}, {"deviceTree", paths.deviceTree},
                {"printers", registered}, {"devices", devices}});
  return kExitOk;
}

}  // namespace jexprint
