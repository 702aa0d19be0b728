#pragma once
// The pre-flight check as the server makes it: a job's needs against what a
// served printer last reported (its cartridges and temperatures from the
// capabilities, the bed the library turns jobs about, the model's
// extruders), as `jexprint print` checks a job before it sends it.
#include "preflight_check.h"
#include "printer_registry.h"
#include "printer_snapshot.h"

namespace jexprint::server {

PrinterFacts PrinterFactsOf(const ServedPrinter& printer, const PrinterSnapshot& snapshot);
PreflightResult CheckJobOn(const JobNeeds& needs, const ServedPrinter& printer, const PrinterSnapshot& snapshot);

// The first refusal's sentence, for a note; empty when none refuses.
std::string FirstRefusal(const PreflightResult& result);

}  // namespace jexprint::server
