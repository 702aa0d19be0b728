/*
 * Turns the findings of the pre-flight check, and the job and printer facts behind them, into JSON
 * objects. PreflightJson joins the whole picture from the smaller builders, while
 * PreflightRefusalJson carries the findings alone with a reason. Optional values that are not
 * known are left out instead of being written as null.
 */
#include "preflight_json.h"

#include <nlohmann/json.hpp>

namespace jexprint {

nlohmann::json FindingJson(const Finding& finding) {
  nlohmann::json json = {{"kind", FindingKindName(finding.kind)},
                         {"severity", FindingSeverityName(finding.severity)},
                         {"text", finding.text},
                         {"job", finding.job},
                         {"printer", finding.printer}};
  if (finding.tool) json["tool"] = *finding.tool;
  if (finding.line > 0) json["line"] = finding.line;
  return json;
}

nlohmann::json FindingsJson(const PreflightResult& result) {
  // Made an array explicitly: a default json value is null, and a check without findings has to
  // give [] instead.
  nlohmann::json findings = nlohmann::json::array();
  for (const Finding& finding : result.findings) findings.push_back(FindingJson(finding));
  return findings;
}

nlohmann::json PreflightRefusalJson(const PreflightResult& result) {
  return {{"reason", "preflight"}, {"findings", FindingsJson(result)}};
}

nlohmann::json JobNeedsJson(const JobNeeds& job) {
  nlohmann::json tools = nlohmann::json::array();
  for (const ToolNeeds& tool : job.tools) {
    nlohmann::json entry = {{"tool", tool.tool}};
    if (tool.material) entry["material"] = *tool.material;
    if (tool.nozzleTemperature) entry["nozzleTemperature"] = *tool.nozzleTemperature;
    tools.push_back(std::move(entry));
  }
  // These two keys are written even when their lists are empty; the ones below appear only with a
  // value.
  nlohmann::json json = {{"tools", std::move(tools)}, {"materials", job.materials}};
  if (!job.generator.empty()) json["generator"] = job.generator;
  if (job.materialProfile) json["materialProfile"] = *job.materialProfile;
  if (job.bedTemperature) json["bedTemperature"] = *job.bedTemperature;
  if (job.extent)
    json["extent"] = {{"minX", job.extent->minX}, {"maxX", job.extent->maxX}, {"minY", job.extent->minY},
                      {"maxY", job.extent->maxY}};
  return json;
}

nlohmann::json PrinterFactsJson(const PrinterFacts& printer) {
  nlohmann::json cartridges = nlohmann::json::array();
  for (const CartridgeFacts& cartridge : printer.cartridges) {
    nlohmann::json entry = {{"extruder", cartridge.extruder},
                            {"reported", cartridge.reported},
                            {"loaded", cartridge.loaded},
                            {"materialType", cartridge.materialType}};
    // materialType above is written in any case, so a reader can still see what was reported when
    // no material is known.
    if (!cartridge.material.empty()) entry["material"] = cartridge.material;
    if (cartridge.nozzleTemperature) entry["nozzleTemperature"] = *cartridge.nozzleTemperature;
    if (cartridge.bedTemperature) entry["bedTemperature"] = *cartridge.bedTemperature;
    // The flag describes the temperatures, so it is written only when at least one of them is
    // present.
    if (cartridge.nozzleTemperature || cartridge.bedTemperature)
      entry["temperaturesReported"] = cartridge.temperaturesReported;
    cartridges.push_back(std::move(entry));
  }
  nlohmann::json json = {{"capabilitiesRead", printer.capabilitiesRead}, {"cartridges", std::move(cartridges)}};
  // A count of 0 means unknown, as in the check itself, and is not written as a number.
  if (printer.extruders > 0) json["extruders"] = printer.extruders;
  if (printer.bedWidth) json["bedWidth"] = *printer.bedWidth;
  return json;
}

nlohmann::json PreflightJson(const PreflightResult& result, const JobNeeds& job, const PrinterFacts& printer) {
  return {{"refused", result.refused()},
          {"findings", FindingsJson(result)},
          {"job", JobNeedsJson(job)},
          {"printer", PrinterFactsJson(printer)}};
}

}  // namespace jexprint
