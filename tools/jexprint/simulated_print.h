#pragma once
// A job printed on the virtual printer (jexsim) through the library, end to
// end: the printer on a pseudo-terminal, a temporary device tree and system
// folder with the printer registered as `setup` registers one, a fresh job
// key for models with encrypted jobs, then `print`, and the virtual
// printer's verdict on what it received. `demo` and `print --simulate` run it.
#include <string>
#include <vector>

#include "catalogue_file.h"
#include "commands.h"

namespace jexprint {

struct SimulatedPrint {
  std::string dataDir;  // holds MS3DPrint/SupportDevices.xml and configs/<family>.xml
  const CatalogueModel* model = nullptr;
  std::string job;
  std::string simulator;   // default: jexsim beside jexprint
  std::string title;       // the printer name handed to the library
  int timeoutSeconds = 120;
  bool keep = false;       // keep the temporary folder (and the job's private copy)
  bool force = false;      // print even when the pre-flight check refuses the job
};

// The catalogue model a simulation acts as: the first model of a family
// ("plain", "duo", "encoding", "professional", "plus", "super"), or a model
// by its name; both case-insensitive. Null when none matches.
const CatalogueModel* FindSimulatedModel(const std::vector<CatalogueModel>& catalogue, const std::string& name);

// Runs the simulation; an exit code (hresult_text.h). kExitUploadFailed when
// the print went well by the library's account but the virtual printer did
// not receive the job intact.
int RunSimulatedPrint(const CommonOptions& common, const SimulatedPrint& run, Streams io);

}  // namespace jexprint
