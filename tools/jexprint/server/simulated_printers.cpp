#include "simulated_printers.h"

#include <filesystem>
#include <map>

#include "catalogue_file.h"
#include "simulated_print.h"

namespace fs = std::filesystem;

namespace jexprint::server {

std::optional<std::vector<std::string>> ParseModelList(std::string_view text, std::string& error) {
  std::vector<std::string> names;
  while (true) {
    const auto comma = text.find(',');
    std::string_view name = text.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) {
      error = "--simulate needs model names separated by commas (plain, duo, encoding, professional, plus, super)";
      return std::nullopt;
    }
    names.emplace_back(name);
    if (comma == std::string_view::npos) return names;
    text.remove_prefix(comma + 1);
  }
}

SimulatedPrinters::SimulatedPrinters() : folder_("jexprint-serve-sim-") {}

SimulatedPrinters::~SimulatedPrinters() {
  // Each printer stops (its stdin closes, it exits) before the folder with
  // its key and its registration goes.
  printers_.clear();
}

std::unique_ptr<SimulatedPrinters> SimulatedPrinters::Start(const std::vector<std::string>& models,
                                                            const std::string& hostDir, const std::string& simulator,
                                                            std::string& error) {
  if (models.empty()) {
    error = "--simulate needs at least one model";
    return nullptr;
  }
  const std::string data = fs::absolute(hostDir).lexically_normal().string();
  const std::string cataloguePath = data + "/MS3DPrint/SupportDevices.xml";
  const auto catalogue = ReadCatalogueFile(cataloguePath);
  if (!catalogue) {
    error = "cannot read the catalogue '" + cataloguePath + "'";
    return nullptr;
  }
  std::vector<const CatalogueModel*> chosen;
  for (const auto& name : models) {
    const CatalogueModel* model = FindSimulatedModel(*catalogue, name);
    if (!model) {
      error = "'" + name + "' is neither a model family (plain, duo, encoding, professional, plus, super) nor a "
              "model in " + cataloguePath;
      return nullptr;
    }
    chosen.push_back(model);
  }

  std::unique_ptr<SimulatedPrinters> sims(new SimulatedPrinters());
  if (sims->folder_.path().empty()) {
    error = "cannot create a temporary folder";
    return nullptr;
  }
  const fs::path root = sims->folder_.path();
  sims->paths_ = SettingsPaths{(root / "devicetree").string(), (root / "system").string(), data};
  fs::create_directories(sims->paths_.deviceTree);
  fs::create_directories(sims->paths_.systemDir);

  // One job key for the tree, shared by every printer that decrypts jobs.
  std::string jobKey;
  std::map<std::string, int> perFamily;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const CatalogueModel& model = *chosen[i];
    const std::string family = TemplateNameFor(model);
    const int count = ++perFamily[family];
    if (model.isEncoding && jobKey.empty()) jobKey = MakeJobKey();

    VirtualPrinterSetup setup;
    setup.model = &model;
    setup.dataDir = data;
    setup.simulator = simulator;
    setup.folder = (root / ("printer" + std::to_string(i + 1))).string();
    setup.tree = sims->paths_.deviceTree;
    setup.systemDir = sims->paths_.systemDir;
    setup.portName = count == 1 ? family : family + std::to_string(count);
    setup.instance = "JEXSIM" + std::to_string(1000 + i + 1);
    setup.jobKey = model.isEncoding ? jobKey : std::string();
    // A PLA cartridge at the temperatures the firmware sets for PLA, so
    // that the pre-flight check sees one consistent printer.
    setup.simulatorArgs = {"--nozzle", "190", "--bed", "45"};
    auto printer = StartVirtualPrinter(setup, error);
    if (!printer) {
      error = setup.portName + ": " + error;
      return nullptr;
    }
    sims->infos_.push_back({model.model, family, setup.portName, printer->device});
    sims->printers_.push_back(std::move(printer));
  }
  if (!jobKey.empty() && !WriteJobKeySetting(sims->paths_.deviceTree, jobKey)) {
    error = "cannot write the job key setting";
    return nullptr;
  }
  return sims;
}

CommonOptions SimulatedPrinters::Apply(CommonOptions common) const {
  common.deviceTree = paths_.deviceTree;
  common.systemDir = paths_.systemDir;
  common.hostDir = paths_.hostDir;
  return common;
}

}  // namespace jexprint::server
