#pragma once
// The loaded cartridges, colours and temperatures read from the merged
// device-capability text, for the short table of `capabilities` and `print`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jexprint {

struct MaterialRow {
  std::string slot;          // "Material1", "MaterialABS", ...
  std::string displayName;
  std::string materialType;
  std::string color;
};

struct CapabilitySummary {
  std::vector<MaterialRow> materials;
  std::optional<std::string> bedWidth;             // psk3d:Job3DOutputAreaWidth
  std::optional<std::string> platformTemperature;  // psk3dx:platformtemperature
  std::optional<std::string> extruderTemperature;  // psk3dx:extrudertemperature
};

CapabilitySummary SummarizeCapabilities(std::string_view xml);
// The table as lines of text.
std::string FormatCapabilitySummary(const CapabilitySummary& summary);

}  // namespace jexprint
