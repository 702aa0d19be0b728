// `jexprint demo`: a sample job printed on the virtual printer, end to end
// (simulated_print.h does the printing).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <vector>

#include "catalogue_file.h"
#include "commands.h"
#include "hresult_text.h"
#include "settings_paths.h"
#include "simulated_print.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

// The sample job for the model: the two-colour one for two-extruder models.
std::string SampleJob(const fs::path& jobs, bool twoExtruders) {
  // The names are collected first and chosen from afterwards, because a directory is listed in no
  // fixed order; sorting makes the choice the same on each run.
  std::vector<std::string> found;
  // With the error code a missing or unreadable folder ends the loop instead of throwing, and the
  // result is then empty.
  std::error_code ec;
  for (fs::directory_iterator it(jobs, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".gcode") found.push_back(it->path().string());
  std::sort(found.begin(), found.end());
  for (const auto& path : found)
    if ((fs::path(path).filename().string().find("two-colour") != std::string::npos) == twoExtruders) return path;
  // No file of the wanted kind: the first one by name is used anyway. With only "cube.gcode"
  // present, a two-extruder model gets that one.
  return found.empty() ? std::string() : found.front();
}

}  // namespace

int RunDemo(const CommonOptions& common, const DemoOptions& options, Streams io) {
  const std::string dataDir = options.dataDir.empty() ? DefaultDataDir() : options.dataDir;
  if (dataDir.empty()) {
    io.err << "jexprint: no sample data beside the program or in the installed share/jexserial folder; give the "
              "folder with --data (it holds MS3DPrint/, configs/ and jobs/)\n";
    return kExitFailure;
  }
  // Made absolute so that the paths built from it do not depend on a later change of the working
  // directory.
  const fs::path data = fs::absolute(dataDir);
  const auto catalogue = ReadCatalogueFile((data / "MS3DPrint" / "SupportDevices.xml").string());
  if (!catalogue) {
    io.err << "jexprint: no catalogue at " << (data / "MS3DPrint" / "SupportDevices.xml").string() << "\n";
    return kExitFailure;
  }
  // Points into `catalogue`, which therefore has to stay alive until RunSimulatedPrint has
  // returned.
  const CatalogueModel* model = FindSimulatedModel(*catalogue, options.model);
  if (!model) {
    io.err << "jexprint: the catalogue has no model '" << options.model << "'\n";
    return kExitUsage;
  }
  // A job given by the user is passed on without a check here, whatever its extension; only the
  // sample search is limited to .gcode files.
  const std::string job = options.job.empty() ? SampleJob(data / "jobs", IsTwoExtruderModel(*model)) : options.job;
  if (job.empty()) {
    io.err << "jexprint: no sample job (*.gcode) in " << (data / "jobs").string() << "\n";
    return kExitJobFile;
  }

  SimulatedPrint run;
  run.dataDir = data.string();
  run.model = model;
  run.job = job;
  run.simulator = options.simulator;
  run.title = "Demo " + model->model;
  run.keep = options.keep;
  const int code = RunSimulatedPrint(common, run, io);
  if (code == kExitOk) io.out << "Demo done.\n";
  return code;
}

}  // namespace jexprint
