#include "capability_summary.h"

#include <sstream>

namespace jexprint {

namespace {

std::optional<std::string> ElementText(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto begin = text.find(open);
  if (begin == std::string_view::npos) return std::nullopt;
  const auto end = text.find(close, begin + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(begin + open.size(), end - begin - open.size()));
}

}  // namespace

CapabilitySummary SummarizeCapabilities(std::string_view xml) {
  CapabilitySummary summary;
  for (const char* slot : {"Material1", "Material2", "MaterialABS", "MaterialPLA"}) {
    const auto element = ElementText(xml, std::string("psk3dx:") + slot);
    if (!element) continue;
    MaterialRow row;
    row.slot = slot;
    row.displayName = ElementText(*element, "psk:DisplayName").value_or("");
    row.materialType = ElementText(*element, "psk3d:Job3DMaterialType").value_or("");
    row.color = ElementText(*element, "psk3d:MaterialColor").value_or("");
    summary.materials.push_back(std::move(row));
  }
  summary.bedWidth = ElementText(xml, "psk3d:Job3DOutputAreaWidth");
  summary.platformTemperature = ElementText(xml, "psk3dx:platformtemperature");
  summary.extruderTemperature = ElementText(xml, "psk3dx:extrudertemperature");
  return summary;
}

std::string FormatCapabilitySummary(const CapabilitySummary& summary) {
  std::ostringstream out;
  if (summary.materials.empty()) out << "  no material elements in the capabilities\n";
  for (const auto& row : summary.materials)
    out << "  " << row.slot << ": " << (row.displayName.empty() ? "(unnamed)" : row.displayName) << "  type "
        << (row.materialType.empty() ? "-" : row.materialType) << "  colour "
        << (row.color.empty() ? "-" : row.color) << "\n";
  if (summary.extruderTemperature) out << "  extruder temperature: " << *summary.extruderTemperature << " C\n";
  if (summary.platformTemperature) out << "  bed temperature: " << *summary.platformTemperature << " C\n";
  if (summary.bedWidth) out << "  output area width: " << *summary.bedWidth << "\n";
  return out.str();
}

}  // namespace jexprint
