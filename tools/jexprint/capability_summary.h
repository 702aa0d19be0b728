#pragma once
// The loaded cartridges, colours and temperatures read from the merged
// device-capability text, for the short table of `capabilities` and `print`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jexprint {

struct MaterialRow {
  std::string slot;  // "Material1", "Material2", "MaterialABS", "MaterialPLA"
  int extruder = 0;  // 1 or 2 for the extruder slots; 0 for a material of a one-extruder model
  std::string displayName;
  std::string materialType;
  std::string color;
};

// The output area width as the configuration holds it, and in millimetres as
// the job preparation reads it: a value above 1000 is in micrometres (the
// encrypted models' templates hold 150000 and the like) and is divided by
// 1000, cut toward zero.
struct AreaWidth {
  std::string text;                 // as written
  std::optional<long long> value;   // the number in it
  std::optional<long long> millimetres;
  bool micrometres = false;         // the value was taken as micrometres
};
AreaWidth ReadAreaWidth(std::string_view text);

struct CapabilitySummary {
  std::vector<MaterialRow> materials;
  std::optional<AreaWidth> outputAreaWidth;        // psk3d:Job3DOutputAreaWidth
  std::optional<std::string> platformTemperature;  // psk3dx:platformtemperature
  std::optional<std::string> extruderTemperature;  // psk3dx:extrudertemperature
  bool hasTemperatures() const { return platformTemperature || extruderTemperature; }
};

CapabilitySummary SummarizeCapabilities(std::string_view xml);
// The table as lines of text. With `extruders` 2 an extruder slot missing
// from the answer gets a line that says so.
std::string FormatCapabilitySummary(const CapabilitySummary& summary, int extruders = 0);
// "extruder 210 C, bed 90 C"; empty without temperatures.
std::string FormatTemperatures(const CapabilitySummary& summary);
// The same as JSON members: "materials", "outputAreaWidth", "extruderTemperature", "bedTemperature".
nlohmann::json CapabilitiesJson(const CapabilitySummary& summary);

}  // namespace jexprint
