// The configuration is XML, but these readings look only for literal tags in the
// 8-bit text, always at their first occurrence in the whole text.
#include "gcode/job_parameters.h"

#include "device/supported_devices.h"
#include "gcode/number_text.h"

namespace jex {

namespace {

constexpr std::string_view kCommandOpen = "<psk3dx:command>";
constexpr std::string_view kCommandClose = "</psk3dx:command>";

// The text from the opening tag through the closing tag, or nothing when
// either tag is missing. A closing tag that stands before the opening one
// leaves the block running to the end of the text.
bool FindBlock(std::string_view text, std::string_view open, std::string_view close, std::string_view* block) {
  size_t begin = text.find(open);
  size_t end = text.find(close);
  if (begin == std::string_view::npos || end == std::string_view::npos) return false;
  size_t stop = end + close.size();
  *block = stop >= begin ? text.substr(begin, stop - begin) : text.substr(begin);
  return true;
}

// Calls `visit` with each piece of `block` between LF bytes (the piece after
// the last LF included; CR bytes stay).
template <typename Visit>
void ForEachLine(std::string_view block, Visit visit) {
  size_t start = 0;
  for (;;) {
    size_t lf = block.find('\n', start);
    if (lf == std::string_view::npos) {
      visit(block.substr(start));
      return;
    }
    visit(block.substr(start, lf - start));
    start = lf + 1;
  }
}

bool IsCommandLine(std::string_view line) {
  return line.find(kCommandOpen) != std::string_view::npos && line.find(kCommandClose) != std::string_view::npos;
}

// What stands between the first opening command tag and the next closing one
// (the rest of the line when no closing tag follows).
std::string_view CommandText(std::string_view line) {
  size_t start = line.find(kCommandOpen) + kCommandOpen.size();
  size_t stop = line.find(kCommandClose, start);
  return stop == std::string_view::npos ? line.substr(start) : line.substr(start, stop - start);
}

int32_t CountCommandLines(std::string_view block) {
  int32_t count = 0;
  ForEachLine(block, [&](std::string_view line) {
    if (IsCommandLine(line)) ++count;
  });
  return count;
}

// The integer after the first `letter` of `command`, up to the next blank (the
// command's first word when the letter is missing); 0 when unreadable.
double Coordinate(std::string_view command, char letter) {
  size_t at = command.find(letter);
  std::string_view rest = at == std::string_view::npos ? command : command.substr(at + 1);
  rest = rest.substr(0, rest.find(' '));
  int32_t value = 0;
  if (!ParseInt32Prefix(rest.data(), rest.data() + rest.size(), &value)) value = 0;
  return value;
}

}  // namespace

int32_t getSkipLine(std::string_view config) {
  int32_t skipLine = 0;
  std::string_view block;
  if (FindBlock(config, "<psk3dx:precommands>", "</psk3dx:precommands>", &block)) {
    ForEachLine(block, [&](std::string_view line) {
      if (IsCommandLine(line) && line.find("$materialsetup") == std::string_view::npos) ++skipLine;
    });
  }
  // The material commands take the place of the one "$materialsetup" line.
  if (FindBlock(config, "<psk3dx:MaterialPLA>", "</psk3dx:MaterialPLA>", &block))
    skipLine += CountCommandLines(block) - 1;
  if (FindBlock(config, "<psk3dx:MaterialABS>", "</psk3dx:MaterialABS>", &block))
    skipLine += CountCommandLines(block) - 1;
  return skipLine;
}

int32_t getPrintBedWidth(std::string_view config, std::u16string_view deviceId) {
  int32_t width = IsEncodingDevice(deviceId) && !IsProfessionalDevice(deviceId) ? 150 : 200;
  constexpr std::string_view open = "<psk3d:Job3DOutputAreaWidth>";
  constexpr std::string_view close = "</psk3d:Job3DOutputAreaWidth>";
  size_t begin = config.find(open);
  size_t end = config.find(close);
  if (begin == std::string_view::npos || end == std::string_view::npos) return width;
  size_t start = begin + open.size();
  std::string_view text = end >= start ? config.substr(start, end - start) : config.substr(start);
  int32_t value = 0;
  if (!ParseInt32Prefix(text.data(), text.data() + text.size(), &value)) return width;
  // Larger values are micrometres.
  return value > 1000 ? value / 1000 : value;
}

std::vector<PrimeLineSegment> getPrimeLines(std::string_view config, std::vector<std::string>& commands) {
  std::string_view block;
  if (FindBlock(config, "<psk3dx:precommands>", "</psk3dx:precommands>", &block)) {
    ForEachLine(block, [&](std::string_view line) {
      if (IsCommandLine(line) && line.find("G1 X") != std::string_view::npos)
        commands.emplace_back(CommandText(line));
    });
  }
  return toPrimeLineSegments(commands);
}

std::vector<PrimeLineSegment> toPrimeLineSegments(const std::vector<std::string>& commands) {
  std::vector<PrimeLineSegment> segments;
  PrimeLineSegment pending;
  for (size_t i = 0; i < commands.size(); ++i) {
    double x = Coordinate(commands[i], 'X');
    double y = Coordinate(commands[i], 'Y');
    if (i % 2 == 0) {
      pending = PrimeLineSegment{x, y, 0.0, 0.0};
    } else {
      pending.x1 = x;
      pending.y1 = y;
      segments.push_back(pending);
    }
  }
  return segments;
}

}  // namespace jex
