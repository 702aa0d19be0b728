#include "preflight_gcode_line.h"

#include <charconv>
#include <cmath>

namespace jexprint {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

struct Number {
  bool read = false;   // a number stood there (p moved past it)
  bool finite = false;  // and it is one a word may carry: no "inf" or "nan"
  double value = 0;
};

// The number at `p` (an optional sign, digits, a fraction); p moves past it.
Number ReadNumber(std::string_view code, size_t& p) {
  Number number;
  size_t begin = p;
  if (begin < code.size() && code[begin] == '+') ++begin;  // from_chars takes no '+'
  const auto [end, ec] = std::from_chars(code.data() + begin, code.data() + code.size(), number.value);
  // Out of range: from_chars has moved past the digits but left no value.
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return number;
  p = static_cast<size_t>(end - code.data());
  number.read = true;
  number.finite = ec == std::errc() && std::isfinite(number.value);
  return number;
}

}  // namespace

void ParseGcodeLine(std::string_view line, GcodeLine& parsed) {
  // Only the fields a line sets are reset: this runs for every line of jobs
  // of a gigabyte and more.
  parsed.letter = 0;
  parsed.number = -1;
  parsed.subcode = false;
  parsed.present = 0;
  parsed.comment = {};
  std::string_view code = line;
  if (const size_t semicolon = line.find(';'); semicolon != std::string_view::npos) {
    code = line.substr(0, semicolon);
    parsed.comment = line.substr(semicolon + 1);
  }
  bool first = true;
  size_t p = 0;
  while (p < code.size()) {
    const char c = Upper(code[p]);
    if (IsBlank(c)) {
      ++p;
      continue;
    }
    if (c == '(') {  // a comment inside the line
      const size_t close = code.find(')', p);
      p = close == std::string_view::npos ? code.size() : close + 1;
      continue;
    }
    if (c == '*') break;  // the checksum ends the code
    if (!IsLetter(c)) {
      ++p;
      continue;
    }
    ++p;
    const Number value = ReadNumber(code, p);
    if (first && c == 'N') continue;  // the line number
    if (first) {
      first = false;
      if (c != 'G' && c != 'M' && c != 'T') return;  // not a command this check reads
      parsed.letter = c;
      if (value.finite && value.value >= 0 && value.value < 10000) {
        parsed.number = static_cast<int>(value.value);
        parsed.subcode = value.value != static_cast<double>(parsed.number);
      }
      continue;
    }
    if (value.read && !value.finite) continue;  // "X1e999", "Snan": no value a move or heater can take
    parsed.present |= 1u << (c - 'A');
    parsed.values[c - 'A'] = value.read ? value.value : 0.0;
  }
}

}  // namespace jexprint
