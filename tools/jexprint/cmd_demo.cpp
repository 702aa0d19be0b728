// `jexprint demo`: the virtual printer on a pseudo-terminal, a temporary
// device tree and system folder, one registered printer, and a sample job
// printed on it through the library, end to end.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>

#include "catalogue_file.h"
#include "child_process.h"
#include "commands.h"
#include "device_tree_dir.h"
#include "host_system.h"
#include "hresult_text.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

constexpr char kDemoPortName[] = "JEXSIM";

std::string Lower(std::string text) {
  for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// The demo's own job key: 32 printable characters, made fresh for each run.
std::string MakeJobKey() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(kAlphabet[random() % (sizeof kAlphabet - 1)]);
  return key;
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out << text) && static_cast<bool>(out.flush());
}

// Points the configuration's diagnostic log into the demo's folder.
void RedirectLog(const fs::path& config, const fs::path& logFile) {
  std::ifstream in(config, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string xml = text.str();
  const std::string open = "<psk3dx:log>", close = "</psk3dx:log>";
  const auto begin = xml.find(open);
  const auto end = begin == std::string::npos ? std::string::npos : xml.find(close, begin);
  if (end == std::string::npos) return;
  xml.replace(begin + open.size(), end - begin - open.size(), logFile.string());
  WriteText(config, xml);
}

// The sample job for the model: the two-colour one for two-extruder models.
std::string SampleJob(const fs::path& jobs, bool twoExtruders) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(jobs, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".gcode") found.push_back(it->path().string());
  std::sort(found.begin(), found.end());
  for (const auto& path : found)
    if ((fs::path(path).filename().string().find("two-colour") != std::string::npos) == twoExtruders) return path;
  return found.empty() ? std::string() : found.front();
}

// The "verdict" of the virtual printer's summary line.
std::string Verdict(const std::string& summary) {
  const std::string key = "\"verdict\":\"";
  const auto at = summary.find(key);
  if (at == std::string::npos) return {};
  const auto end = summary.find('"', at + key.size());
  return summary.substr(at + key.size(), end - at - key.size());
}

struct TempFolder {
  std::string path;
  bool keep = false;
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty() && !keep) fs::remove_all(path, ec);
  }
};

}  // namespace

int RunDemo(const CommonOptions& common, const DemoOptions& options, Streams io) {
  const fs::path data = fs::absolute(options.dataDir);
  const auto catalogue = ReadCatalogueFile((data / "MS3DPrint" / "SupportDevices.xml").string());
  if (!catalogue) {
    io.err << "jexprint: no catalogue at " << (data / "MS3DPrint" / "SupportDevices.xml").string() << "\n";
    return kExitFailure;
  }
  const CatalogueModel* model = nullptr;
  for (const auto& entry : *catalogue)
    if (Lower(entry.model) == Lower(options.model)) model = &entry;
  if (!model) {
    io.err << "jexprint: the catalogue has no model '" << options.model << "'\n";
    return kExitUsage;
  }
  const std::string job = options.job.empty() ? SampleJob(data / "jobs", IsTwoExtruderModel(*model)) : options.job;
  if (job.empty()) {
    io.err << "jexprint: no sample job (*.gcode) in " << (data / "jobs").string() << "\n";
    return kExitJobFile;
  }
  const std::string family = TemplateNameFor(*model);

  TempFolder temp{MakeTempDir("jexprint-demo-"), options.keep};
  if (temp.path.empty()) {
    io.err << "jexprint: cannot create a temporary folder\n";
    return kExitFailure;
  }
  const fs::path root = temp.path;
  const fs::path tree = root / "devicetree";
  const fs::path system = root / "system";
  fs::create_directories(tree);
  fs::create_directories(system);

  // The virtual printer.
  std::vector<std::string> simArgs = {"--model", family, "--save", (root / "received.bin").string()};
  std::string key;
  if (model->isEncoding) {
    key = MakeJobKey();
    WriteText(root / "job.key", key + "\n");
    simArgs.push_back("--key-file");
    simArgs.push_back((root / "job.key").string());
  }
  const std::string simulator = options.simulator.empty() ? ExecutableDir() + "/jexsim" : options.simulator;
  std::string error;
  auto sim = ChildProcess::Start(simulator, simArgs, error);
  if (!sim) {
    io.err << "jexprint: " << error << " (build it with 'make', or give --simulator)\n";
    return kExitFailure;
  }
  std::string device;
  if (!sim->ReadLine(device, 10000) || device.empty() || device[0] != '/') {
    std::string rest;
    sim->Finish(rest, 2000);
    io.err << "jexprint: the virtual printer did not announce its device\n";
    return kExitFailure;
  }
  io.out << "Virtual printer: " << model->model << " (" << family << ") on " << device << "\n";

  // The printer registered as setup would register a plugged-in one.
  Registration registration;
  registration.model = model;
  registration.instance = "JEXSIM0001";
  registration.comPort = device;
  registration.portName = kDemoPortName;
  registration.templatePath = (data / "configs" / (family + ".xml")).string();
  registration.systemDir = system.string();
  const auto written = RegisterPrinter(tree.string(), registration, error);
  if (!error.empty()) {
    io.err << "jexprint: cannot register the demo printer: " << error << "\n";
    return kExitFailure;
  }
  for (const auto& item : written)
    if (item.path.size() > 4 && item.path.substr(item.path.size() - 4) == ".xml")
      RedirectLog(item.path, root / "jexserial.log");
  if (!key.empty() && !WriteText(tree / "SYSTEM" / "CurrentControlSet" / "Control" / "Print" / "jex3djobkey", key)) {
    io.err << "jexprint: cannot write the demo's job key setting\n";
    return kExitFailure;
  }
  io.out << "Device tree: " << tree.string() << " (printer port " << kDemoPortName << ")\n";

  // The library reads these when it is loaded, which RunPrint does next.
  CommonOptions printCommon = common;
  printCommon.deviceTree = tree.string();
  printCommon.systemDir = system.string();
  printCommon.hostDir = data.string();
  PrintOptions print;
  print.printer.printer = "Demo " + model->model;
  print.printer.port = kDemoPortName;
  print.job = job;
  print.timeoutSeconds = 120;
  io.out << "Job: " << job << "\n";
  const int printed = RunPrint(printCommon, print, io);

  std::string rest;
  const int simExit = sim->Finish(rest, 5000);
  std::string summary;
  std::istringstream lines(rest);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] == '{') summary = line;
  io.out << "Virtual printer's report: " << (summary.empty() ? "(none)" : summary) << "\n";
  const std::string verdict = Verdict(summary);
  if (options.keep) io.out << "Kept " << root.string() << "\n";
  if (printed != kExitOk) return printed;
  if (verdict != "ok" || simExit != 0) {
    io.err << "jexprint: the virtual printer did not receive the job intact (verdict '" << verdict << "')\n";
    return kExitUploadFailed;
  }
  io.out << "Demo done: the job arrived intact and the printer reported it complete.\n";
  return kExitOk;
}

}  // namespace jexprint
