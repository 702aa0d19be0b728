#include "gcode_turn.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace jexprint::server {

namespace {

// The G command of a line's code ("G1 X5" gives 1), -1 for none.
int GCommandOf(const std::string& code) {
  std::size_t at = code.find_first_not_of(" \t");
  // Steps over a line number: in "N12 G1 X5" the command is the G1.
  if (at != std::string::npos && code[at] == 'N') {
    at = code.find_first_of(" \t", at);
    if (at != std::string::npos) at = code.find_first_not_of(" \t", at);
  }
  if (at == std::string::npos || code[at] != 'G') return -1;
  char* end = nullptr;
  const long number = std::strtol(code.c_str() + at + 1, &end, 10);
  // A code with a decimal part is a different command, so "G92.1" must not pass for G92.
  if (end == code.c_str() + at + 1 || *end == '.') return -1;
  return static_cast<int>(number);
}

}  // namespace

std::string GcodeNumber(double value) {
  // Such a value would round to zero, and a small negative one would print as "-0".
  if (std::fabs(value) < 0.00005) return "0";
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

std::optional<std::vector<std::string>> TurnForPrinter(const std::vector<std::string>& lines, double bedWidth) {
  std::vector<std::string> out;
  // Every call starts in absolute mode; a G91 from an earlier call is not remembered.
  bool relative = false;
  for (const std::string& line : lines) {
    const std::size_t semicolon = line.find(';');
    const std::string code = line.substr(0, semicolon);
    const std::string comment = semicolon == std::string::npos ? std::string() : line.substr(semicolon);
    const int command = GCommandOf(code);
    if (command == 90) relative = false;
    if (command == 91) relative = true;
    const bool move = command >= 0 && command <= 3;
    if (!move && command != 92) {
      out.push_back(line);
      continue;
    }
    // G92 names a position even in relative mode, so only moves count as distances.
    const bool distances = relative && move;
    const bool arc = command == 2 || command == 3;
    // Word by word: a letter and the number after it.
    std::string turned;
    std::size_t i = 0;
    while (i < code.size()) {
      const char letter = code[i];
      const bool coordinate = letter == 'X' || letter == 'Y';
      const bool offset = arc && (letter == 'I' || letter == 'J');
      if (!coordinate && !offset) {
        turned.push_back(code[i++]);
        continue;
      }
      const char* start = code.c_str() + i + 1;
      char* end = nullptr;
      const double value = std::strtod(start, &end);
      if (end == start) {
        turned.push_back(code[i++]);
        continue;
      }
      // On a bed 256 wide X10 becomes X246 as a position and X-10 as a distance; arc offsets just
      // change sign.
      double result = -value;
      if (coordinate && !distances) {
        // The width is needed for positions alone, so relative moves can be turned without one.
        if (bedWidth <= 0) return std::nullopt;
        result = bedWidth - value;
      }
      turned.push_back(letter);
      turned += GcodeNumber(result);
      i += 1 + static_cast<std::size_t>(end - start);
    }
    out.push_back(turned + comment);
  }
  return out;
}

}  // namespace jexprint::server
