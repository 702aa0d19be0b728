#include "server_preflight.h"

#include "preflight_printer.h"

namespace jexprint::server {

PrinterFacts PrinterFactsOf(const ServedPrinter& printer, const PrinterSnapshot& snapshot) {
  return ReadPrinterFactsFromXml(snapshot.capabilitiesXml, snapshot.jobBedWidth, printer.extruders);
}

PreflightResult CheckJobOn(const JobNeeds& needs, const ServedPrinter& printer, const PrinterSnapshot& snapshot) {
  return CheckPreflight(needs, PrinterFactsOf(printer, snapshot));
}

std::string FirstRefusal(const PreflightResult& result) {
  for (const Finding& finding : result.findings)
    if (finding.severity == FindingSeverity::Refuse) return finding.text;
  return {};
}

}  // namespace jexprint::server
