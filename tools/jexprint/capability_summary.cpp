/*
 * Turns the capability text of a printer into a small summary and writes that summary as indented
 * lines, as a short temperature phrase or as JSON. SummarizeCapabilities cuts the elements out by
 * plain string search, so the text is not checked as XML. The output functions work from the
 * summary alone, and no state is kept between calls. A missing temperature or width stays unset
 * and is left out of the output, while one that is no number is kept as text.
 */
#include "capability_summary.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

namespace jexprint {

namespace {

// Above this the width is in micrometres, as the job preparation reads it.
constexpr long long kLargestMillimetres = 1000;

// Finds the first element whose opening tag is exactly <tag>, so one with attributes is not
// matched. In <a>xy</a> the content starts at 3 and the closing tag at 5, which gives two
// characters. An empty element yields an empty string, a missing or unclosed one yields nothing.
std::optional<std::string> ElementText(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto begin = text.find(open);
  if (begin == std::string_view::npos) return std::nullopt;
  const auto end = text.find(close, begin + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(begin + open.size(), end - begin - open.size()));
}

std::optional<long long> Number(const std::string& text) {
  // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // An end pointer still at the start means that no digits were found. Text after the digits is
  // ignored: "210 C" gives 210.
  if (end == text.c_str() || errno == ERANGE) return std::nullopt;
  return value;
}

// The temperature as a number where it is one, else the text.
nlohmann::json Temperature(const std::string& text) {
  if (const auto value = Number(text)) return *value;
  return text;
}

}  // namespace

AreaWidth ReadAreaWidth(std::string_view text) {
  AreaWidth width;
  width.text = std::string(text);
  width.value = Number(width.text);
  // The text is kept, but millimetres stays unset; the output functions test that before they use
  // the number.
  if (!width.value) return width;
  width.micrometres = *width.value > kLargestMillimetres;
  // 200000 becomes 200 mm, while 1000 is still taken as millimetres. The division drops the
  // remainder.
  width.millimetres = width.micrometres ? *width.value / 1000 : *width.value;
  return width;
}

CapabilitySummary SummarizeCapabilities(std::string_view xml) {
  // Extruder 0 marks a slot whose name is not tied to an extruder.
  struct Slot {
    const char* name;
    int extruder;
  };
  CapabilitySummary summary;
  for (const Slot slot : {Slot{"Material1", 1}, Slot{"Material2", 2}, Slot{"MaterialABS", 0}, Slot{"MaterialPLA", 0}}) {
    const auto element = ElementText(xml, std::string("psk3dx:") + slot.name);
    if (!element) continue;
    MaterialRow row;
    row.slot = slot.name;
    row.extruder = slot.extruder;
    // Searched inside the slot's own element, so a slot without a name cannot pick up that of
    // another. Missing and empty both end as an empty string.
    row.displayName = ElementText(*element, "psk:DisplayName").value_or("");
    row.materialType = ElementText(*element, "psk3d:Job3DMaterialType").value_or("");
    row.color = ElementText(*element, "psk3d:MaterialColor").value_or("");
    summary.materials.push_back(std::move(row));
  }
  if (const auto width = ElementText(xml, "psk3d:Job3DOutputAreaWidth")) summary.outputAreaWidth = ReadAreaWidth(*width);
  summary.platformTemperature = ElementText(xml, "psk3dx:platformtemperature");
  summary.extruderTemperature = ElementText(xml, "psk3dx:extrudertemperature");
  return summary;
}

std::string FormatTemperatures(const CapabilitySummary& summary) {
  std::string text;
  if (summary.extruderTemperature) text = "extruder " + *summary.extruderTemperature + " C";
  // The comma is added only behind an extruder part: "extruder 210 C, bed 60 C", or just "bed 60
  // C". With neither temperature the result is empty.
  if (summary.platformTemperature) text += (text.empty() ? "" : ", ") + ("bed " + *summary.platformTemperature + " C");
  return text;
}

std::string FormatCapabilitySummary(const CapabilitySummary& summary, int extruders) {
  std::ostringstream out;
  // Indexed by extruder number, so a row's extruder has to be 0, 1 or 2. Index 0 collects the
  // slots tied to no extruder and is not read.
  bool slotShown[3] = {false, false, false};
  for (const auto& row : summary.materials) slotShown[row.extruder] = true;
  if (summary.materials.empty()) out << "  no material elements in the capabilities\n";
  for (const auto& row : summary.materials) {
    out << "  " << row.slot << ": " << (row.displayName.empty() ? "(unnamed)" : row.displayName) << "  type "
        << (row.materialType.empty() ? "-" : row.materialType) << "  colour "
        << (row.color.empty() ? "-" : row.color) << "\n";
  }
  // A two-extruder model whose answer lacks a slot: the library removes the
  // slot of an extruder it has no cartridge for.
  if (extruders == 2 && (slotShown[1] || slotShown[2])) {
    // At least one of the two slots was found, so at most one line is written here. An answer with
    // neither gets no such note.
    for (int extruder = 1; extruder <= 2; ++extruder)
      if (!slotShown[extruder])
        out << "  Material" << extruder << ": no cartridge for extruder " << extruder << " in the answer\n";
  }
  if (summary.extruderTemperature) out << "  extruder temperature: " << *summary.extruderTemperature << " C\n";
  if (summary.platformTemperature) out << "  bed temperature: " << *summary.platformTemperature << " C\n";
  if (summary.outputAreaWidth) {
    const AreaWidth& width = *summary.outputAreaWidth;
    out << "  output area width: ";
    // Tested first because the other branches read millimetres and value, which are unset for text
    // that is no number.
    if (!width.millimetres)
      out << "'" << width.text << "' (not a number)";
    else if (width.micrometres)
      out << *width.millimetres << " mm (" << *width.value << " micrometres in the configuration)";
    else
      out << *width.millimetres << " mm";
    out << "\n";
  }
  return out.str();
}

nlohmann::json CapabilitiesJson(const CapabilitySummary& summary) {
  nlohmann::json materials = nlohmann::json::array();
  for (const auto& row : summary.materials) {
    nlohmann::json material = {{"slot", row.slot}, {"name", row.displayName}, {"type", row.materialType},
                               {"color", row.color}};
    // Left out for 0, so a reader of the JSON does not take it for an extruder number.
    if (row.extruder) material["extruder"] = row.extruder;
    materials.push_back(std::move(material));
  }
  // The materials array is present even when empty; width and temperatures get a key only when
  // they were found.
  nlohmann::json json = {{"materials", std::move(materials)}};
  if (summary.outputAreaWidth) {
    const AreaWidth& width = *summary.outputAreaWidth;
    nlohmann::json area = {{"text", width.text}};
    if (width.millimetres) area["millimetres"] = *width.millimetres;
    json["outputAreaWidth"] = std::move(area);
  }
  // The type depends on the text: "210" becomes a number, text without leading digits stays a
  // string.
  if (summary.extruderTemperature) json["extruderTemperature"] = Temperature(*summary.extruderTemperature);
  if (summary.platformTemperature) json["bedTemperature"] = Temperature(*summary.platformTemperature);
  return json;
}

}  // namespace jexprint
