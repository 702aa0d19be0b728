/*
 * Scans a job's text line by line for the comments and commands in which slicers state filament
 * use, diameter and layer count. JobLines cuts the text into views, NumberAfter reads the number
 * behind a prefix, and ReadSlicerFigures settles the figures that need several lines once the loop
 * is over. The views point into the caller's text, which must outlive them.
 */
#include "support/slicer_figures.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace jex::test {

namespace {

// The number that follows `prefix` at the start of a line, read as strtod reads it.
std::optional<double> NumberAfter(std::string_view line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  // strtod needs a terminating zero, which a view lacks; the copy also keeps it from reading past
  // the line.
  const std::string rest(line.substr(prefix.size()));
  char* end = nullptr;
  const double value = std::strtod(rest.c_str(), &end);
  // An unmoved end means no number was there, which keeps that case apart from a real 0.
  if (end == rest.c_str()) return std::nullopt;
  return value;
}

}  // namespace

SlicerFigures ReadSlicerFigures(std::string_view job) {
  SlicerFigures figures;
  std::optional<int> lastLayerMove;
  std::optional<double> cubicMm, diameter;
  for (std::string_view line : JobLines(job)) {
    if (auto mm = NumberAfter(line, "; filament used [mm] = ")) figures.filamentMm = *mm;
    if (auto mm = NumberAfter(line, "; filament used = ")) figures.filamentMm = *mm;  // "207.7mm (1.5cm3)"
    if (auto used = NumberAfter(line, ";Filament used: ")) {
      // Metres ("0.111756m"), or for Cura's volumetric flavour cubic
      // millimetres ("251.832mm3").
      if (line.find("mm3") != std::string_view::npos) {
        // Held until after the loop, since the diameter may stand on a later line.
        cubicMm = *used;
      } else {
        figures.filamentMm = *used * 1000.0;
      }
    }
    if (auto d = NumberAfter(line, "M200 D")) diameter = *d;
    if (auto d = NumberAfter(line, "; filament_diameter = ")) diameter = *d;
    if (auto count = NumberAfter(line, ";LAYER_COUNT:")) figures.layers = static_cast<int>(*count);
    const std::string_view move = "; move to next layer (";
    if (const size_t at = line.find(move); at != std::string_view::npos) {
      if (auto n = NumberAfter(line.substr(at), move)) lastLayerMove = static_cast<int>(*n);
    }
  }
  // An explicit layer count wins; otherwise a last move to layer 41 gives 42.
  if (!figures.layers && lastLayerMove) figures.layers = *lastLayerMove + 1;  // layers count from 0
  if (!figures.filamentMm && cubicMm && diameter && *diameter > 0) {
    constexpr double kPi = 3.14159265358979323846;
    // Volume over cross-section: 251.832 mm3 at 1.75 mm is about 104.7 mm.
    figures.filamentMm = *cubicMm / (kPi * *diameter * *diameter / 4.0);
  }
  return figures;
}

std::vector<std::string> RealSampleJobs() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(JEX_SOURCE_DIR "/data/jobs/real"))
    if (entry.path().extension() == ".gcode") names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string RealSampleJobPath(const std::string& name) { return JEX_SOURCE_DIR "/data/jobs/real/" + name; }

std::string RealSampleTestName(const std::string& name) {
  // Only the last extension goes: "a-b.c.gcode" ends as "a_b_c".
  std::string testName = name.substr(0, name.rfind('.'));
  for (char& ch : testName)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return testName;
}

std::vector<std::string_view> JobLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t begin = 0;
  // Empty lines are kept, but a final line end adds none: "a\n\nb\n" gives "a", "" and "b".
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

}  // namespace jex::test
