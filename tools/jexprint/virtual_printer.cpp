#include "virtual_printer.h"

#include <filesystem>
#include <fstream>
#include <random>

#include "host_system.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

bool WriteText(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out << text) && static_cast<bool>(out.flush());
}

}  // namespace

std::string TemplatePathFor(const std::string& dataDir, const CatalogueModel& model) {
  return (fs::path(dataDir) / "configs" / (TemplateNameFor(model) + ".xml")).string();
}

std::string MakeJobKey() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(kAlphabet[random() % (sizeof kAlphabet - 1)]);
  return key;
}

bool WriteJobKeySetting(const std::string& tree, const std::string& key) {
  return WriteText(fs::path(tree) / "SYSTEM" / "CurrentControlSet" / "Control" / "Print" / "jex3djobkey", key);
}

std::unique_ptr<VirtualPrinter> StartVirtualPrinter(const VirtualPrinterSetup& setup, std::string& error) {
  const CatalogueModel& model = *setup.model;
  const std::string configTemplate = TemplatePathFor(setup.dataDir, model);
  std::error_code ec;
  if (!fs::is_regular_file(configTemplate, ec)) {
    error = "no configuration template at " + configTemplate;
    return nullptr;
  }
  const fs::path folder = setup.folder;
  fs::create_directories(folder, ec);

  std::vector<std::string> args = {"--model", TemplateNameFor(model)};
  if (model.isEncoding) {
    if (setup.jobKey.empty() || !WriteText(folder / "job.key", setup.jobKey + "\n")) {
      error = "cannot give the virtual printer its job key";
      return nullptr;
    }
    args.insert(args.end(), {"--key-file", (folder / "job.key").string()});
  }
  args.insert(args.end(), setup.simulatorArgs.begin(), setup.simulatorArgs.end());

  auto printer = std::make_unique<VirtualPrinter>();
  const std::string simulator = setup.simulator.empty() ? ExecutableDir() + "/jexsim" : setup.simulator;
  printer->process = ChildProcess::Start(simulator, args, error);
  if (!printer->process) {
    error += " (build it with 'make', or give --simulator)";
    return nullptr;
  }
  // The printer runs in a session of its own, away from Ctrl-C on this
  // terminal; it stops when this program ends, however that happens.
  printer->stopOnSignal = std::make_unique<ExitCleanup>([child = printer->process.get()] { child->Terminate(); });
  if (!printer->process->ReadLine(printer->device, 10000) || printer->device.empty() || printer->device[0] != '/') {
    std::string rest;
    printer->process->Finish(rest, 2000);
    error = "the virtual printer did not announce its device";
    return nullptr;
  }
  Registration registration;
  registration.model = &model;
  registration.instance = setup.instance;
  registration.comPort = printer->device;
  registration.portName = setup.portName;
  registration.templatePath = configTemplate;
  registration.systemDir = setup.systemDir;
  printer->written = RegisterPrinter(setup.tree, registration, error);
  if (!error.empty()) {
    error = "cannot register the virtual printer: " + error;
    return nullptr;
  }
  return printer;
}

}  // namespace jexprint
