/*
 * Runs the pre-flight check for a job about to be sent and tells its outcome.
 * PreflightBeforeSending gathers the printer's facts and runs the check; ReportPreflight emits the
 * JSON event, writes the sentences and picks the exit code on which the caller decides whether to
 * go on.
 */
#include "preflight_report.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "hresult_text.h"
#include "json_lines.h"
#include "preflight_json.h"
#include "printer_open.h"

namespace jexprint {

int ReportPreflight(const PreflightResult& result, const JobNeeds& job, const PrinterFacts& printer, bool force,
                    Streams io) {
  const bool refused = result.refused();
  nlohmann::json event = PreflightJson(result, job, printer);
  event["event"] = "preflight";
  // True only when force overrides a refusal; a job that passes is not marked as forced even if
  // the option was given.
  event["forced"] = refused && force;
  EmitJson(io, event);

  if (!refused)
    io.out << "Pre-flight check: the job suits the printer.\n";
  else
    io.out << "Pre-flight check: the job does not suit the printer" << (force ? "; --force prints it anyway" : "")
           << ".\n";
  for (const Finding& finding : result.findings)
    if (finding.severity == FindingSeverity::Note) io.out << "  note: " << finding.text << "\n";
  if (!refused) return kExitOk;
  // Every refusal is written before the function returns, so that the user sees all the reasons at
  // once.
  for (const Finding& finding : result.findings) {
    if (finding.severity != FindingSeverity::Refuse) continue;
    if (force)
      io.err << "jexprint: --force: printing anyway, although " << finding.text << "\n";
    else
      io.err << "jexprint: refused: " << finding.text << "\n";
  }
  if (force) return kExitOk;
  io.err << "jexprint: the job does not suit the printer, so nothing was sent (pre-flight check); --force "
            "prints it anyway\n";
  return kExitPreflight;
}

int PreflightBeforeSending(const JobNeeds& job, const CapabilitySummary* capabilities,
                           std::optional<int> jobBedWidth, const std::string& port, bool force, Streams io) {
  const auto model = RegisteredModel(port);
  // An unregistered or unknown model gives 0, which leaves the extruder count to the rows the
  // printer reports.
  const int extruders = model ? (IsTwoExtruderModel(*model) ? 2 : 1) : 0;
  const PrinterFacts printer = ReadPrinterFacts(capabilities, jobBedWidth, extruders);
  return ReportPreflight(CheckPreflight(job, printer), job, printer, force, io);
}

}  // namespace jexprint
