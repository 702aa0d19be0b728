// `jexprint print --simulate MODEL JOB`: any job on the virtual printer, as
// the demo prints its sample job.
#include <ostream>

#include "catalogue_file.h"
#include "commands.h"
#include "hresult_text.h"
#include "job_file_check.h"
#include "settings_paths.h"
#include "simulated_print.h"

namespace jexprint {

namespace {

// A simulated print always ends: the virtual printer reaches its final state
// within seconds, so a wait longer than this means something is wrong.
constexpr int kSimulatedTimeoutSeconds = 120;

}  // namespace

int RunSimulatedPrintCommand(const CommonOptions& common, const PrintOptions& options, Streams io) {
  // A file that print would refuse does not start the virtual printer.
  if (!CheckJobFile(options.job, io)) return kExitJobFile;
  // The catalogue and the templates come from the host folder (beside the
  // program unless --host-dir or JEX_HOST_DIR says otherwise).
  ApplyCommonOptions(common);
  const SettingsPaths paths = ResolveSettingsPaths();
  const std::string cataloguePath = CataloguePath(paths);
  const auto catalogue = ReadCatalogueFile(cataloguePath);
  if (!catalogue) {
    io.err << "jexprint: cannot read the catalogue '" << cataloguePath
           << "' (set --host-dir or JEX_HOST_DIR to the folder that holds MS3DPrint/SupportDevices.xml)\n";
    return kExitFailure;
  }
  const CatalogueModel* model = FindSimulatedModel(*catalogue, options.simulate);
  if (!model) {
    io.err << "jexprint: '" << options.simulate << "' is neither a model family (plain, duo, encoding, "
           << "professional, plus, super) nor a model in " << cataloguePath << "\n";
    return kExitUsage;
  }

  SimulatedPrint run;
  run.dataDir = paths.hostDir;
  run.model = model;
  run.job = options.job;
  run.simulator = options.simulator;
  if (options.printer.printer != PrinterOptions{}.printer) run.title = options.printer.printer;
  run.timeoutSeconds = options.timeoutSeconds > 0 ? options.timeoutSeconds : kSimulatedTimeoutSeconds;
  run.keep = options.keepScratch;
  run.force = options.force;
  return RunSimulatedPrint(common, run, io);
}

}  // namespace jexprint
