#pragma once
// The pre-flight check: what a job needs (preflight_job.h) against what the
// printer reports (preflight_printer.h), before the job is sent or queued.
// Each finding is one sentence that names both sides; a finding that refuses
// stops the job unless the user forces it, a note only informs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "preflight_job.h"
#include "preflight_printer.h"

namespace jexprint {

enum class FindingKind { Material, NozzleTemperature, BedTemperature, Extruder, Extent };
enum class FindingSeverity { Refuse, Note };

struct Finding {
  FindingKind kind = FindingKind::Material;
  FindingSeverity severity = FindingSeverity::Note;
  std::string text;         // "the job is sliced for PETG; the printer has PLA loaded"
  std::optional<int> tool;  // the job's tool number (T1) the finding is about
  int64_t line = 0;         // the job's line it comes from; 0 when none
  std::string job;          // the job's side, short: "PETG", "250 C", "180.0 mm"
  std::string printer;      // the printer's side, short: "PLA", "165 to 215 C", "140 mm"
};

struct PreflightResult {
  std::vector<Finding> findings;  // refusals and notes, in the order extruder, material, temperatures, extent
  bool refused() const;
};

// How far the job's first temperatures may stand from the cartridge's (the
// printer's set value, or its firmware's value for the material), either
// way, in degrees C.
constexpr int kNozzleToleranceC = 25;
constexpr int kBedToleranceC = 20;
// How much wider or deeper than the bed the job's moves may reach, for the
// rounding of coordinates, in millimetres.
constexpr double kExtentToleranceMm = 0.5;

PreflightResult CheckPreflight(const JobNeeds& job, const PrinterFacts& printer);

// The names the JSON uses: "material", "nozzleTemperature", "bedTemperature",
// "extruder", "extent"; "refuse", "note".
const char* FindingKindName(FindingKind kind);
const char* FindingSeverityName(FindingSeverity severity);

}  // namespace jexprint
