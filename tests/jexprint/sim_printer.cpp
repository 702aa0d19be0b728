/*
 * Sets up a simulated printer as a child process and registers it in a temporary device tree, so
 * that tests can run jexprint against it. Start looks up the model, launches the simulator, reads
 * the device path it prints, registers that path and fills `vars` last. Jexprint passes those
 * variables on, so it needs a Start that returned true. Finish collects the simulator's remaining
 * output, in which SummaryLine finds the verdict.
 */
#ifndef _WIN32
#include "sim_printer.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "catalogue_file.h"
#include "device_tree_dir.h"

namespace fs = std::filesystem;

namespace jexprint::test {

bool SimPrinter::Start(const std::string& modelName, const std::vector<std::string>& simArgs, bool withKey) {
  const std::string data = JEX_SOURCE_DIR "/data";
  const auto catalogue = ReadCatalogueFile(data + "/MS3DPrint/SupportDevices.xml");
  if (!catalogue) return false;
  const CatalogueModel* model = nullptr;
  // The loop does not stop at a match, so the last entry of that name wins. The pointer leads into
  // `catalogue`, which has to outlive the registration below.
  for (const auto& entry : *catalogue)
    if (entry.model == modelName) model = &entry;
  if (!model) return false;
  std::vector<std::string> args = {"--model", TemplateNameFor(*model)};
  args.insert(args.end(), simArgs.begin(), simArgs.end());
  const std::string key = "demo-key-0123456789abcdefghijklm";  // 32 characters, this test's own
  if (withKey) {
    jex::test::WriteTextFile(dir.File("job.key"), key + "\n");
    args.push_back("--key-file");
    args.push_back(dir.File("job.key"));
  }
  std::string error;
  sim = ChildProcess::Start(JEXPRINT_SIMULATOR, args, error);
  if (!sim || !sim->ReadLine(device, 10000)) return false;
  // With --link the printer is registered by its link, which goes away with
  // the printer (a /dev/pts number may be given to another test's terminal).
  for (size_t i = 0; i + 1 < simArgs.size(); ++i)
    if (simArgs[i] == "--link") device = simArgs[i + 1];
  fs::create_directories(dir.File("system"));
  fs::create_directories(tmp());
  Registration r{model, "SIM1", device, "JEXSIM", data + "/configs/" + TemplateNameFor(*model) + ".xml",
                 dir.File("system")};
  RegisterPrinter(tree(), r, error);
  if (!error.empty()) return false;
  // The tree's copy has no line feed, while the simulator's key file ends with one.
  if (withKey) jex::test::WriteTextFile(tree() + "/SYSTEM/CurrentControlSet/Control/Print/jex3djobkey", key);
  vars = {{"JEX_DEVICE_TREE", tree()}, {"JEX_SYSTEM_DIR", dir.File("system")}, {"JEX_HOST_DIR", data},
          {"TMPDIR", tmp()}};
  return true;
}

std::string SimPrinter::Finish() {
  std::string rest;
  if (sim) sim->Finish(rest, 5000);
  return rest;
}

bool Ready(std::string& why) {
  if (access(JEXPRINT_SIMULATOR, X_OK) != 0) {
    why = "the virtual printer is not built";
    return false;
  }
  return true;
}

Ran Jexprint(const SimPrinter& printer, std::vector<std::string> args) {
  Launch launch;
  launch.args = std::move(args);
  launch.env = printer.vars;
  return RunToEnd(launch);
}

std::string SummaryLine(const std::string& text) {
  std::string found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Text before the brace on the same line is dropped, and a later match replaces an earlier
    // one.
    const auto at = line.find("{\"verdict\"");
    if (at != std::string::npos) found = line.substr(at);
  }
  return found;
}

std::string WriteJobOfSize(const jex::test::TempDir& dir, const std::string& name, std::size_t bytes) {
  const std::string part = jex::test::ReadTextFile(JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode");
  // Whole copies are appended, so the job may exceed `bytes` by less than one sample; 0 gives an
  // empty file.
  std::string job;
  while (job.size() < bytes) job += part;
  jex::test::WriteTextFile(dir.File(name), job);
  return dir.File(name);
}

}  // namespace jexprint::test
#endif
