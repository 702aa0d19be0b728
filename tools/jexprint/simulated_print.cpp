#include "simulated_print.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "child_process.h"
#include "config_log_setting.h"
#include "device_tree_dir.h"
#include "file_bytes.h"
#include "host_system.h"
#include "hresult_text.h"
#include "interrupts.h"
#include "scratch_folder.h"
#include "virtual_printer.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

constexpr char kSimulatedPortName[] = "JEXSIM";

std::string Lower(std::string text) {
  for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out << text) && static_cast<bool>(out.flush());
}

// Switches the library's log on in the configuration, into the run's folder.
void LogInto(const fs::path& config, const fs::path& logFile) {
  std::string error;
  const std::string text = ReadFileBytes(config).value_or("");
  if (const auto xml = WithLogSetting(text, LogSetting{logFile.string(), false}, error)) WriteText(config, *xml);
}

// The "verdict" of the virtual printer's summary line.
std::string Verdict(const std::string& summary) {
  const std::string key = "\"verdict\":\"";
  const auto at = summary.find(key);
  if (at == std::string::npos) return {};
  const auto end = summary.find('"', at + key.size());
  return summary.substr(at + key.size(), end - at - key.size());
}

}  // namespace

const CatalogueModel* FindSimulatedModel(const std::vector<CatalogueModel>& catalogue, const std::string& name) {
  const std::string wanted = Lower(name);
  for (const auto& entry : catalogue)
    if (TemplateNameFor(entry) == wanted) return &entry;
  for (const auto& entry : catalogue)
    if (Lower(entry.model) == wanted) return &entry;
  return nullptr;
}

int RunSimulatedPrint(const CommonOptions& common, const SimulatedPrint& run, Streams io) {
  const fs::path data = fs::absolute(run.dataDir);
  const CatalogueModel& model = *run.model;
  const std::string family = TemplateNameFor(model);
  {
    std::error_code ec;
    if (!fs::is_regular_file(TemplatePathFor(data.string(), model), ec)) {
      io.err << "jexprint: no configuration template at " << TemplatePathFor(data.string(), model) << "\n";
      return kExitFailure;
    }
  }

  // The run's folder: it goes at the end of the run, and when a signal ends
  // the program.
  ScratchFolder temp("jexprint-sim-");
  if (temp.path().empty()) {
    io.err << "jexprint: cannot create a temporary folder\n";
    return kExitFailure;
  }
  if (run.keep) temp.Keep();
  const fs::path root = temp.path();
  const fs::path tree = root / "devicetree";
  const fs::path system = root / "system";
  fs::create_directories(tree);
  fs::create_directories(system);

  // The virtual printer, registered as setup would register a plugged-in
  // one. It saves what it receives (a 3w job decrypted with the key) and
  // checks it. Its cartridge is the virtual printer's default PLA one; the
  // models that report temperatures report those the firmware sets for PLA,
  // so that the pre-flight check sees one consistent printer.
  VirtualPrinterSetup setup;
  setup.model = &model;
  setup.dataDir = data.string();
  setup.simulator = run.simulator;
  setup.folder = root.string();
  setup.tree = tree.string();
  setup.systemDir = system.string();
  setup.portName = kSimulatedPortName;
  setup.instance = "JEXSIM0001";
  if (model.isEncoding) setup.jobKey = MakeJobKey();
  setup.simulatorArgs = {"--save", (root / "received.bin").string(), "--nozzle", "190", "--bed", "45"};
  std::string error;
  const auto printer = StartVirtualPrinter(setup, error);
  if (!printer) {
    io.err << "jexprint: " << error << "\n";
    return kExitFailure;
  }
  ChildProcess* const sim = printer->process.get();
  io.out << "Virtual printer: " << model.model << " (" << family << ") on " << printer->device << "\n";
  const auto& written = printer->written;
  const std::string& key = setup.jobKey;
  // The log is off by default; a kept run keeps its log as well.
  if (run.keep)
    for (const auto& item : written)
      if (item.path.size() > 4 && item.path.substr(item.path.size() - 4) == ".xml") LogInto(item.path, root / "jexserial.log");
  if (!key.empty() && !WriteJobKeySetting(tree.string(), key)) {
    io.err << "jexprint: cannot write the job key setting\n";
    return kExitFailure;
  }
  io.out << "Device tree: " << tree.string() << " (printer port " << kSimulatedPortName << ")\n";

  // The library reads these when it is loaded, which RunPrint does next.
  CommonOptions printCommon = common;
  printCommon.deviceTree = tree.string();
  printCommon.systemDir = system.string();
  printCommon.hostDir = data.string();
  PrintOptions print;
  print.printer.printer = run.title.empty() ? "Simulated " + model.model : run.title;
  print.printer.port = kSimulatedPortName;
  print.job = run.job;
  print.timeoutSeconds = run.timeoutSeconds;
  print.keepScratch = run.keep;
  print.force = run.force;
  io.out << "Job: " << run.job << "\n";
  const int printed = RunPrint(printCommon, print, io);

  std::string rest;
  const int simExit = sim->Finish(rest, 5000);
  std::string summary;
  std::istringstream lines(rest);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] == '{') summary = line;
  io.out << "Virtual printer's report: " << (summary.empty() ? "(none)" : summary) << "\n";
  const std::string verdict = Verdict(summary);
  if (run.keep) io.out << "Kept " << root.string() << "\n";
  if (printed != kExitOk) return printed;
  if (verdict != "ok" || simExit != 0) {
    io.err << "jexprint: the virtual printer did not receive the job intact (verdict '" << verdict << "')\n";
    return kExitUploadFailed;
  }
  io.out << "The job arrived intact and the printer reported it complete.\n";
  return kExitOk;
}

}  // namespace jexprint
