#pragma once
// What the printer reports for the pre-flight check: its cartridges (their
// material and temperatures), the extruders it has and the width of its bed,
// read from the device capabilities the library answers and from its job
// parameters (GetJobParameters).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capability_summary.h"

namespace jexprint {

struct CartridgeFacts {
  int extruder = 1;             // 1 for the first extruder (T0), 2 for the second (T1)
  bool reported = false;        // the capabilities hold a material element for it
  bool loaded = false;          // a cartridge is in it
  std::string material;         // the canonical family ("PLA"); empty when the printer does not say
  std::string materialType;     // as the capabilities give it ("#psk3d:PLA")
  std::string displayName;
  std::optional<int> nozzleTemperature;  // degrees C
  std::optional<int> bedTemperature;
  bool temperaturesReported = false;  // from the printer's temperature answer, not the material's table
};

struct PrinterFacts {
  bool capabilitiesRead = false;  // the capabilities query answered
  int extruders = 0;              // the model's extruders; 0 when not known
  std::vector<CartridgeFacts> cartridges;  // extruder 1 first; one entry per extruder the model has or reports
  std::optional<int> bedWidth;    // millimetres: the bed the library turns the job about

  // The extruder's entry, or null.
  const CartridgeFacts* cartridge(int extruder) const;
};

// `summary`: the capabilities answer (null when the query failed).
// `jobBedWidth`: GetJobParameters' printBedWidth when the library gave one;
// without it the capabilities' output area width is taken.
// `modelExtruders`: 1 or 2 from the catalogue model; 0 when not known.
PrinterFacts ReadPrinterFacts(const CapabilitySummary* summary, std::optional<int> jobBedWidth, int modelExtruders);

// The same from the capabilities text itself (empty when the query failed).
PrinterFacts ReadPrinterFactsFromXml(std::string_view capabilitiesXml, std::optional<int> jobBedWidth,
                                     int modelExtruders);

}  // namespace jexprint
