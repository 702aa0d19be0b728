#include "gcode/statistics_accumulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "gcode/number_text.h"

namespace jex {

// What the statistics read from one command line. A word is a capital letter
// at the start of the code or after a blank, followed by a number; for each
// letter only its first appearance in the code counts, so "X10E5" holds no E
// word. Only the numbers the statistics need are read: the command's, Z and E.
struct CommandWords {
  char command = 0;  // 'G' or 'M', 0 for anything else
  int32_t code = -1;  // the command's number; -1 for a fraction such as G92.1
  bool hasZ = false, hasE = false;
  double z = 0.0, e = 0.0;
  const char* words = nullptr;  // the code after the command's number
  const char* end = nullptr;    // the end of the code
};

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int32_t Clamp32(int64_t count) {
  return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

bool StartsNumber(const char* p, const char* end) {
  return p < end && (IsDigit(*p) || *p == '-' || *p == '+' || *p == '.');
}

// Reads a command's number (G1, G92, M83; a fraction such as G29.1 gives -1);
// false when no digit follows the letter.
bool CommandNumber(const char*& p, const char* end, int32_t* code) {
  int32_t value = 0;
  const char* start = p;
  while (p < end && IsDigit(*p) && value < 100000) value = value * 10 + (*p++ - '0');
  if (p == start) return false;
  *code = p < end && *p == '.' ? -1 : value;
  return true;
}

// Reads a number after a word's letter; false when none (or no finite one) stands there.
bool WordNumber(const char* p, const char* end, double* value) {
  const size_t used = ParseDoublePrefix(p, end, value);
  return used > 0 && std::isfinite(*value);
}

// The first `letter` in [begin, end) when it starts a word.
const char* FindWord(const char* begin, const char* end, char letter) {
  auto at = static_cast<const char*>(std::memchr(begin, letter, static_cast<size_t>(end - begin)));
  return at && IsBlank(at[-1]) ? at : nullptr;
}

bool HasNumberedWord(const char* begin, const char* end, char letter) {
  const char* at = FindWord(begin, end, letter);
  double value = 0.0;
  return at && WordNumber(at + 1, end, &value);
}

// The command of a code line (after an optional line number), and its Z and
// E words for a G command. `e` is the line's first "E", or null. The Z word
// is read only when `wantZ` (its height counts only while heights are
// recorded).
CommandWords ReadWords(const char* p, const char* end, const char* e, bool wantZ) {
  CommandWords words;
  while (p < end && IsBlank(*p)) ++p;
  if (p < end && *p == 'N' && StartsNumber(p + 1, end)) {
    while (p < end && !IsBlank(*p)) ++p;
    while (p < end && IsBlank(*p)) ++p;
  }
  if (p >= end || (*p != 'G' && *p != 'M')) return words;
  const char letter = *p++;
  if (!CommandNumber(p, end, &words.code)) return words;
  words.command = letter;
  words.words = p;
  words.end = end;
  if (letter != 'G') return words;
  if (e && e >= p && e < end && IsBlank(e[-1])) words.hasE = WordNumber(e + 1, end, &words.e);
  if (!wantZ) return words;
  if (const char* z = FindWord(p, end, 'Z')) words.hasZ = WordNumber(z + 1, end, &words.z);
  return words;
}

bool StartsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

// The diameter taken for a job whose E is volume of filament when the job
// names none: the filament most desktop printers take.
constexpr double kUsualFilamentDiameter = 1.75;

// Whether a diameter can be a filament's: one of 0.1 mm or less, or above
// 10 mm, is a slip that would put a figure out of all measure into the header.
bool PlausibleDiameter(double diameter) { return diameter >= 0.1 && diameter <= 10.0; }

// The cross-section of a filament, in square millimetres.
double FilamentSection(double diameter) {
  constexpr double kPi = 3.14159265358979323846;
  return kPi * diameter * diameter / 4.0;
}

}  // namespace

void StatisticsAccumulator::feed(std::string_view line) {
  while (!line.empty()) {
    const char* data = line.data();
    const size_t size = line.size();
    size_t cut = size;
    if (auto cr = static_cast<const char*>(std::memchr(data, '\r', size))) cut = static_cast<size_t>(cr - data);
    if (auto lf = static_cast<const char*>(std::memchr(data, '\n', cut))) cut = static_cast<size_t>(lf - data);
    if (cut > 0) feedPiece(line.substr(0, cut));
    if (cut >= size) break;
    line.remove_prefix(cut + 1);
  }
}

void StatisticsAccumulator::feedLine(std::string_view line) {
  while (!line.empty()) {
    const auto cr = static_cast<const char*>(std::memchr(line.data(), '\r', line.size()));
    if (!cr) {
      feedPiece(line);
      return;
    }
    const size_t cut = static_cast<size_t>(cr - line.data());
    if (cut > 0) feedPiece(line.substr(0, cut));
    line.remove_prefix(cut + 1);
  }
}

void StatisticsAccumulator::feedPiece(std::string_view line) {
  if (line.size() >= kLineLimit) return;
  if (line[0] == ';') {
    layerMarking(line);
    return;
  }
  if (line[0] == 'T' && line.size() >= 2) {
    if (line[1] == '0') extruderMask_ |= 1;
    if (line[1] == '1') extruderMask_ |= 2;
  }
  const char* begin = line.data();
  const char* end = begin + line.size();
  const char* code = end;
  if (auto comment = static_cast<const char*>(std::memchr(begin, ';', line.size()))) code = comment;
  const auto e = static_cast<const char*>(std::memchr(begin, 'E', line.size()));
  // The height (z_) serves only the count of heights, which stops for good
  // once a layer marking or a stated count has come.
  const CommandWords words = ReadWords(begin, code, e, recordingHeights());
  if (line[0] == 'G' && e && e > begin && e[-1] == ' ') {
    // The framework's reading: the first "E" of a G line, comment included,
    // when a blank stands before it; 0 when no number follows.
    double value = 0.0;
    if (words.hasE) {
      value = words.e;
    } else {
      ParseDoublePrefix(e + 1, end, &value);
    }
    if (!haveLargestE_ || value > largestE_) largestE_ = value;
    haveLargestE_ = true;
  }
  command(words);
}

void StatisticsAccumulator::layerMarking(std::string_view line) {
  const char* end = line.data() + line.size();
  if (StartsWith(line, ";(layer ")) {
    haveLayerComment_ = true;
    layerComment_ = ParseInt32Saturated(line.data() + 8, end);
  } else if (StartsWith(line, ";LAYER_CHANGE")) {
    ++layerChanges_;
  } else if (StartsWith(line, ";LAYER_COUNT:")) {
    haveStatedCount_ = true;
    statedCount_ = ParseInt32Saturated(line.data() + 13, end);
    return;
  } else if (StartsWith(line, "; total layer number:")) {
    haveStatedCount_ = true;
    statedCount_ = ParseInt32Saturated(line.data() + 21, end);
    return;
  } else if (StartsWith(line, ";LAYER:") && line.size() > 7 &&
             (IsDigit(line[7]) || (line[7] == '-' && line.size() > 8 && IsDigit(line[8])))) {
    ++numberedLayers_;
  } else if (StartsWith(line, "; layer ") && line.size() > 8 && IsDigit(line[8])) {
    ++spacedLayers_;
  } else {
    slicerSetting(line);
    return;
  }
  // The marking decides the layers from here on.
  firstLayerReached_ = true;
}

void StatisticsAccumulator::slicerSetting(std::string_view line) {
  const char* end = line.data() + line.size();
  if (StartsWith(line, "; use_volumetric_e = ")) {
    saidVolumetric_ = line.size() > 21 && line[21] == '1';
  } else if (StartsWith(line, "; filament_diameter = ")) {
    // One diameter per extruder, "1.75,1.75": the first extruder's.
    double diameter = 0.0;
    if (WordNumber(line.data() + 22, end, &diameter) && PlausibleDiameter(diameter)) saidDiameter_ = diameter;
  } else if (StartsWith(line, ";FLAVOR:")) {
    saidVolumetric_ = line.find("(Volumetric)") != std::string_view::npos;
  }
}

void StatisticsAccumulator::volumetric(const CommandWords& words) {
  // "M200 D1.75" takes E as volume of filament of that diameter from here on,
  // "M200 D0" and "M200 S0" as length again; "M200 S1" takes volume again with
  // the diameter set before.
  double value = 0.0;
  bool on = eIsVolume_;
  if (const char* d = FindWord(words.words, words.end, 'D');
      d && WordNumber(d + 1, words.end, &value) && (value == 0.0 || PlausibleDiameter(value))) {
    on = value > 0.0;
    if (on) m200Diameter_ = value;
  }
  if (const char* flag = FindWord(words.words, words.end, 'S'); flag && WordNumber(flag + 1, words.end, &value))
    on = value != 0.0 && m200Diameter_ > 0.0;
  eIsVolume_ = on;
  filamentPerE_ = on ? 1.0 / FilamentSection(m200Diameter_) : 1.0;
  if (on) setVolumetric_ = true;
}

void StatisticsAccumulator::command(const CommandWords& words) {
  if (words.command == 'M') {
    if (words.code == 82) relativeE_ = false;
    if (words.code == 83) relativeE_ = true;
    if (words.code == 200) volumetric(words);
    return;
  }
  if (words.command != 'G') return;
  const int32_t code = words.code;
  const double e = words.e * filamentPerE_;
  if (code >= 0 && code <= 3) {
    if (words.hasZ) z_ = relativeAxes_ ? z_ + words.z : words.z;
    if (!words.hasE) return;
    const bool relative = relativeE_ || relativeAxes_;
    const double delta = relative ? e : e - logicalE_;
    logicalE_ = relative ? logicalE_ + e : e;
    furthestAll_ = std::max(furthestAll_, offsetAll_ + logicalE_);
    furthestCounted_ = std::max(furthestCounted_, offsetCounted_ + logicalE_);
    if (delta > 0 && recordingHeights() &&
        (HasNumberedWord(words.words, words.end, 'X') || HasNumberedWord(words.words, words.end, 'Y')))
      noteHeight();
  } else if (code == 28) {
    // G28 homes Z unless it names only other axes.
    const bool x = FindWord(words.words, words.end, 'X'), y = FindWord(words.words, words.end, 'Y');
    if (FindWord(words.words, words.end, 'Z') || !(x || y)) z_ = 0.0;
  } else if (code == 90) {
    relativeAxes_ = false;
  } else if (code == 91) {
    relativeAxes_ = true;
  } else if (code == 92) {
    if (words.hasZ) z_ = words.z;
    if (words.hasE) {
      resetExtruder(e);
    } else if (!FindWord(words.words, words.end, 'X') && !FindWord(words.words, words.end, 'Y') &&
               !FindWord(words.words, words.end, 'Z') && !FindWord(words.words, words.end, 'E')) {
      // A bare G92 sets every axis to zero.
      resetExtruder(0.0);
      z_ = 0.0;
    }
  }
}

void StatisticsAccumulator::resetExtruder(double position) {
  offsetAll_ += logicalE_ - position;
  if (firstLayerReached_) {
    offsetCounted_ += logicalE_ - position;
  } else {
    // Start-up extrusion that is zeroed before the first layer is priming:
    // counting starts again here. A retraction still pending stays pending,
    // so the move that undoes it adds nothing.
    const double pending = std::min(0.0, offsetCounted_ + logicalE_ - furthestCounted_);
    offsetCounted_ = pending - position;
    furthestCounted_ = 0.0;
  }
  logicalE_ = position;
}

bool StatisticsAccumulator::recordingHeights() const { return !firstLayerReached_ && !haveStatedCount_; }

void StatisticsAccumulator::noteHeight() {
  if (!std::isfinite(z_) || std::fabs(z_) > 1e12) return;
  const int64_t micrometres = std::llround(z_ * 1000.0);
  // Within one object the extrusion only climbs, one layer at each new
  // height; where it comes back down, a sequential print has finished an
  // object and starts the next one's first layer. So each change of height
  // is a layer.
  if (extrusionHeights_ > 0 && lastHeight_ == micrometres) return;
  lastHeight_ = micrometres;
  ++extrusionHeights_;
}

void StatisticsAccumulator::result(int32_t& extruderMask, int32_t& totalLayers, double& totalFilament) const {
  extruderMask |= extruderMask_;
  if (haveLayerComment_) {
    totalLayers = layerComment_;
    if (haveLargestE_ && largestE_ >= totalFilament) totalFilament = largestE_;
    return;
  }
  if (haveStatedCount_) {
    totalLayers = statedCount_;
  } else if (layerChanges_ > 0) {
    totalLayers = Clamp32(layerChanges_);
  } else if (numberedLayers_ > 0) {
    totalLayers = Clamp32(numberedLayers_);
  } else if (spacedLayers_ > 0) {
    totalLayers = Clamp32(spacedLayers_);
  } else if (extrusionHeights_ > 0) {
    totalLayers = Clamp32(extrusionHeights_);
  }
  double filament = firstLayerReached_ ? furthestCounted_ : furthestAll_;
  if (saidVolumetric_ && !setVolumetric_)
    filament /= FilamentSection(saidDiameter_ > 0.0 ? saidDiameter_ : kUsualFilamentDiameter);
  if (filament >= totalFilament) totalFilament = filament;
}

}  // namespace jex
