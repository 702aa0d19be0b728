#pragma once
// The pre-flight check as JSON, for `print --json` and for the print
// server, which answers a refused job with 409 and
// {"reason": "preflight", "findings": [...]}.
#include <nlohmann/json_fwd.hpp>

#include "preflight_check.h"

namespace jexprint {

// {"kind": "material", "severity": "refuse", "text": "...", "job": "PETG",
//  "printer": "PLA"}, with "tool" (the T number) and "line" (the job's line)
// where the finding has them.
nlohmann::json FindingJson(const Finding& finding);
nlohmann::json FindingsJson(const PreflightResult& result);
// {"reason": "preflight", "findings": [...]}
nlohmann::json PreflightRefusalJson(const PreflightResult& result);

// What the check read of the job and of the printer.
nlohmann::json JobNeedsJson(const JobNeeds& job);
nlohmann::json PrinterFactsJson(const PrinterFacts& printer);
// {"refused": true, "findings": [...], "job": {...}, "printer": {...}}
nlohmann::json PreflightJson(const PreflightResult& result, const JobNeeds& job, const PrinterFacts& printer);

}  // namespace jexprint
