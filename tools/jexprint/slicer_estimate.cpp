/*
 * Finds a job's print time and filament use in its comment lines, fed in pieces of any size. Feed
 * collects each line that begins with ';' and EndLine passes it to ReadCommentLine, which stores
 * the figures by slicer in Findings. Decide chooses among them only when Result is called, so it
 * does not matter which slicer's lines came first. ReadSlicerEstimate runs the scanner over a
 * file's head and tail, and must call Skip between them when bytes are left out.
 */
#include "slicer_estimate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace jexprint {

namespace {

// No line the scanner reads is longer; a longer comment is a setting's value
// or a thumbnail and is passed over.
constexpr std::size_t kMaxLine = 256;

// CuraEngine run on its own writes its header before it has sliced, with
// these figures in it; the Cura front end puts the real ones in afterwards.
constexpr double kCuraUnfilledTime = 6666;

using Findings = SlicerEstimateScanner::Findings;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// On a mismatch `text` is left untouched, so ReadCommentLine can try one prefix after another on
// the same view.
bool TakePrefix(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// A number at the start of `text` (which loses it); nullopt if none.
std::optional<double> TakeNumber(std::string_view& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars skips no leading blanks, so callers trim first. It stops at the first character
  // that cannot belong to the number: "145.4mm" leaves "mm" for the caller to check.
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// The whole of `text` as one number that is not negative.
std::optional<double> WholeNumber(std::string_view text) {
  text = Trim(text);
  const auto value = TakeNumber(text);
  // from_chars also accepts "inf", "nan" and a minus sign, so these are refused here, as is text
  // left after the number.
  if (!value || !text.empty() || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return value;
}

// "144.79, 20.00" (PrusaSlicer) or "0.11m, 0.2m" (Cura, with `unit` "m").
std::optional<std::vector<double>> NumberList(std::string_view text, std::string_view unit) {
  std::vector<double> values;
  while (true) {
    const auto comma = text.find(',');
    std::string_view item = Trim(text.substr(0, comma));
    if (!unit.empty()) {
      // With the unit "m", "0.11m" becomes "0.11", while "251.8mm3" fails because it ends in '3';
      // the caller can then try "mm3".
      if (item.size() < unit.size() || item.substr(item.size() - unit.size()) != unit) return std::nullopt;
      item.remove_suffix(unit.size());
    }
    const auto value = WholeNumber(item);
    // One bad or empty item refuses the whole list. Leaving it out would move the later figures to
    // the wrong extruder, since the position is the tool number.
    if (!value) return std::nullopt;
    values.push_back(*value);
    if (comma == std::string_view::npos) return values;
    text.remove_prefix(comma + 1);
  }
}

// Slic3r: "145.4mm (0.3cm3)", one line per extruder.
std::optional<FilamentUse> Slic3rFilament(std::string_view text) {
  text = Trim(text);
  FilamentUse use;
  use.lengthMm = TakeNumber(text);
  if (!use.lengthMm || !TakePrefix(text, "mm")) return std::nullopt;
  text = Trim(text);
  // The volume is optional, so "145.4mm" alone is accepted; once a bracket opens, it must hold a
  // complete volume.
  if (TakePrefix(text, "(")) {
    use.volumeCm3 = TakeNumber(text);
    if (!use.volumeCm3 || !TakePrefix(text, "cm3)")) return std::nullopt;
  }
  if (!Trim(text).empty()) return std::nullopt;
  return use;
}

// ";EXTRUDER_TRAIN.0.MATERIAL.VOLUME_USED:361" after its prefix: "0.MATERIAL...".
void CuraVolume(std::string_view text, Findings& found) {
  unsigned index = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  // The limit keeps the resize below to at most 64 entries, whatever number the line holds.
  if (ec != std::errc() || index > 63) return;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (!TakePrefix(text, ".MATERIAL.VOLUME_USED:")) return;
  const auto value = WholeNumber(text);
  if (!value) return;
  // Extruders may come in any order. If number 2 comes first, the vector grows to three entries
  // and 0 and 1 stay nullopt until their own lines arrive.
  if (found.curaVolumeMm3.size() <= index) found.curaVolumeMm3.resize(index + 1);
  found.curaVolumeMm3[index] = value;
}

// One comment line (it begins with ';'); a later line of the same kind wins.
void ReadCommentLine(std::string_view line, Findings& found) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view rest = line;
  if (TakePrefix(rest, "; estimated printing time (normal mode) =")) {
    // Here and below, a figure that does not parse leaves an earlier one in place.
    if (const auto value = ParseSlicerDuration(rest)) found.prusaNormal = value;
  } else if (TakePrefix(rest, "; estimated printing time (silent mode) =")) {
    if (const auto value = ParseSlicerDuration(rest)) found.prusaSilent = value;
  } else if (TakePrefix(rest, "; filament used [mm] =")) {
    if (auto values = NumberList(rest, "")) found.prusaMm = std::move(*values);
  } else if (TakePrefix(rest, "; filament used [cm3] =")) {
    if (auto values = NumberList(rest, "")) found.prusaCm3 = std::move(*values);
  } else if (TakePrefix(rest, "; filament used =")) {
    // Slic3r's lines add up instead of replacing each other: the first is tool 0, the next tool 1.
    // Reading the same line twice would therefore invent an extruder.
    if (const auto use = Slic3rFilament(rest)) found.slic3r.push_back(*use);
  } else if (TakePrefix(rest, ";TIME:")) {
    if (const auto value = WholeNumber(rest)) found.curaTime = value;
  } else if (TakePrefix(rest, ";PRINT.TIME:")) {
    if (const auto value = WholeNumber(rest)) found.curaPrintTime = value;
  } else if (TakePrefix(rest, ";TIME_ELAPSED:")) {
    if (const auto value = WholeNumber(rest)) found.curaLastElapsed = value;
  } else if (TakePrefix(rest, ";Filament used:")) {
    // Metres of filament, or with volumetric extrusion cubic millimetres.
    if (auto metres = NumberList(rest, "m")) found.curaMetres = std::move(*metres);
    else if (auto volumes = NumberList(rest, "mm3")) found.curaFilamentMm3 = std::move(*volumes);
  } else if (TakePrefix(rest, ";EXTRUDER_TRAIN.")) {
    CuraVolume(rest, found);
  }
}

// Time and filament are chosen separately, each by the first source present in its chain. Presence
// is what counts for the time, so a reported 0 seconds is still an answer.
SlicerEstimate Decide(const Findings& found) {
  SlicerEstimate estimate;
  // Both signs are required, because a real print can take 6666 seconds. The header is set aside
  // only when every length in it is zero too.
  const bool curaUnfilled = found.curaTime == kCuraUnfilledTime && found.curaMetres &&
                            std::all_of(found.curaMetres->begin(), found.curaMetres->end(),
                                        [](double metres) { return metres == 0; });
  if (found.prusaNormal) estimate.printSeconds = found.prusaNormal;
  else if (found.prusaSilent) estimate.printSeconds = found.prusaSilent;
  else if (found.curaPrintTime) estimate.printSeconds = found.curaPrintTime;
  else if (found.curaTime && !curaUnfilled) estimate.printSeconds = found.curaTime;
  // Without a header that holds its figures, Cura's running total at the
  // last layer is the print's time.
  else if (found.curaLastElapsed) estimate.printSeconds = found.curaLastElapsed;

  if (!found.prusaMm.empty() || !found.prusaCm3.empty()) {
    // The longer list sets the number of tools. With two lengths and one volume, tool 1 has a
    // length and no volume.
    estimate.filament.resize(std::max(found.prusaMm.size(), found.prusaCm3.size()));
    for (std::size_t i = 0; i < found.prusaMm.size(); ++i) estimate.filament[i].lengthMm = found.prusaMm[i];
    for (std::size_t i = 0; i < found.prusaCm3.size(); ++i) estimate.filament[i].volumeCm3 = found.prusaCm3[i];
  } else if (!found.slic3r.empty()) {
    estimate.filament = found.slic3r;
  } else {
    // Cura's three sources may cover different numbers of extruders, so each is checked against
    // its own size below. Unfilled lengths do not count; if nothing else was found, the list stays
    // empty.
    const std::size_t tools =
        std::max({found.curaMetres && !curaUnfilled ? found.curaMetres->size() : 0, found.curaVolumeMm3.size(),
                  found.curaFilamentMm3.size()});
    estimate.filament.resize(tools);
    for (std::size_t i = 0; i < tools; ++i) {
      // Metres become millimetres (0.11 gives 110) and cubic millimetres become cubic centimetres
      // (361 gives 0.361). The volume in the "Filament used" line goes before the one given per
      // extruder.
      if (found.curaMetres && !curaUnfilled && i < found.curaMetres->size())
        estimate.filament[i].lengthMm = (*found.curaMetres)[i] * 1000.0;
      if (i < found.curaFilamentMm3.size())
        estimate.filament[i].volumeCm3 = found.curaFilamentMm3[i] / 1000.0;
      else if (i < found.curaVolumeMm3.size() && found.curaVolumeMm3[i])
        estimate.filament[i].volumeCm3 = *found.curaVolumeMm3[i] / 1000.0;
    }
  }
  return estimate;
}

}  // namespace

std::optional<double> ParseSlicerDuration(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  double seconds = 0;
  int lastUnit = -1;  // d h m s must come in that order, each at most once
  while (!text.empty()) {
    unsigned long long count = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    // A number that runs to the end of the text has no unit and is refused; this also keeps *end
    // below from reading past the view.
    if (ec != std::errc() || end == text.data() || end == text.data() + text.size()) return std::nullopt;
    static constexpr char kUnits[] = "dhms";
    static constexpr double kScale[] = {86400, 3600, 60, 1};
    const char* unit = std::strchr(kUnits, *end);
    // strchr also finds the terminating zero of kUnits, so a zero byte is ruled out by itself. The
    // position must rise: in "3s 2m", 's' is 3 and 'm' is 2, so the text is refused.
    if (*end == '\0' || !unit || unit - kUnits <= lastUnit) return std::nullopt;
    lastUnit = static_cast<int>(unit - kUnits);
    // "1h 2m 3s" adds 3600, 120 and 3, which makes 3723.
    seconds += static_cast<double>(count) * kScale[lastUnit];
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    const std::string_view before = text;
    text = Trim(text);
    if (!text.empty() && before.size() == text.size()) return std::nullopt;  // "1h2m": no space between
  }
  return seconds;
}

// Works in two modes, collecting a comment line or searching for the next one. The mode, the
// partial line and atLineStart_ outlast the call, so a line may be split between pieces at any
// byte.
void SlicerEstimateScanner::Feed(std::string_view bytes) {
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at < end) {
    if (collecting_) {
      const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      const char* stop = lineEnd ? lineEnd : end;
      // One byte more than the limit is kept, and no more: a size of 257 marks the line as too
      // long while memory stays bounded.
      if (line_.size() < kMaxLine + 1)
        line_.append(at, std::min<std::size_t>(static_cast<std::size_t>(stop - at), kMaxLine + 1 - line_.size()));
      if (!lineEnd) {
        atLineStart_ = false;
        return;
      }
      EndLine();
      at = lineEnd + 1;
      atLineStart_ = true;
      continue;
    }
    // The next ';' that begins a line; the G-code between is passed over at
    // the speed of memchr.
    if (atLineStart_ && *at == ';') {
      // `at` stays on the ';' so that the collecting branch stores it too; the prefixes in
      // ReadCommentLine begin with it.
      collecting_ = true;
      line_.clear();
      continue;
    }
    // The search can start one byte on, because *at is known not to begin a comment line. That
    // also guarantees that at[-1] below lies inside this piece.
    const char* semicolon = static_cast<const char*>(std::memchr(at + 1, ';', static_cast<std::size_t>(end - at - 1)));
    if (!semicolon) {
      // Remembered for the next call, whose first byte may be the ';' of a new line.
      atLineStart_ = end[-1] == '\n';
      return;
    }
    at = semicolon;
    atLineStart_ = at[-1] == '\n';
    if (!atLineStart_) ++at;
  }
}

void SlicerEstimateScanner::Skip() {
  // The unfinished comment is dropped unread, because a cut figure could pass for a whole one:
  // ";TIME:1234" cut after "12" would read as 12 seconds.
  collecting_ = false;
  line_.clear();
  // Nothing is collected until a line feed has been seen. If the next bytes do happen to start a
  // line, that line is passed over too.
  atLineStart_ = false;
}

void SlicerEstimateScanner::EndLine() {
  // A line of 256 bytes is still read, counting a '\r' but not the line feed; a longer one is
  // dropped whole.
  if (line_.size() <= kMaxLine) ReadCommentLine(line_, findings_);
  collecting_ = false;
  line_.clear();
}

SlicerEstimate SlicerEstimateScanner::Result() const {
  if (!collecting_ || line_.size() > kMaxLine) return Decide(findings_);
  // The unfinished line is read into a copy, so Result can be called in mid-job and feeding can go
  // on. Stored in findings_, the line would count again once it ended.
  Findings withLast = findings_;
  ReadCommentLine(line_, withLast);
  return Decide(withLast);
}

std::optional<SlicerEstimate> ReadSlicerEstimate(const std::string& path, std::string& error, uint64_t headBytes,
                                                 uint64_t tailBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open '" + path + "'";
    return std::nullopt;
  }
  in.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  SlicerEstimateScanner scanner;
  std::vector<char> buffer(64 * 1024);
  // Feeds `count` bytes from where the stream stands.
  const auto feed = [&](uint64_t count) {
    while (count > 0 && in) {
      in.read(buffer.data(), static_cast<std::streamsize>(std::min<uint64_t>(count, buffer.size())));
      const auto got = static_cast<uint64_t>(in.gcount());
      // The file may have become shorter since its size was taken; an empty read then ends the
      // loop.
      if (got == 0) break;
      scanner.Feed(std::string_view(buffer.data(), got));
      count -= got;
    }
  };
  // A file no longer than both parts is read once from end to end. Separate parts would overlap,
  // and the Slic3r lines in the overlap would be counted twice.
  if (size <= headBytes + tailBytes) {
    feed(size);
  } else {
    feed(headBytes);
    scanner.Skip();
    in.seekg(static_cast<std::streamoff>(size - tailBytes));
    feed(tailBytes);
  }
  // Running into the end of the file sets eof and fail but not bad, so what was read until then
  // still gives a result.
  if (in.bad()) {
    error = "cannot read '" + path + "'";
    return std::nullopt;
  }
  return scanner.Result();
}

}  // namespace jexprint
