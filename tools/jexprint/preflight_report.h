#pragma once
// The pre-flight check's outcome as `print` tells it: notes on standard
// output, each refusal as a sentence on standard error, and with --json one
// {"event": "preflight", ...} object.
#include <optional>
#include <string>

#include "capability_summary.h"
#include "commands.h"
#include "preflight_check.h"

namespace jexprint {

// kExitPreflight when the check refuses the job and `force` is not given;
// kExitOk otherwise (a forced refusal says that the job goes anyway).
int ReportPreflight(const PreflightResult& result, const JobNeeds& job, const PrinterFacts& printer, bool force,
                    Streams io);

// The check as `print` runs it before the upload: the job's needs against
// the capabilities answer (null when the query failed), the bed width
// GetJobParameters gave and the extruders of the model registered for
// `port`; then ReportPreflight.
int PreflightBeforeSending(const JobNeeds& job, const CapabilitySummary* capabilities,
                           std::optional<int> jobBedWidth, const std::string& port, bool force, Streams io);

}  // namespace jexprint
