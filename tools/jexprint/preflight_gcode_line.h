#pragma once
// One G-code line split into the pieces the pre-flight check reads: the
// command ("G1", "M104", "T1") with its parameter words, and the text of its
// comment. Line numbers ("N12") and checksums ("*71") are dropped; ";" starts
// a comment that runs to the end of the line, "(...)" is a comment inside it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace jexprint {

struct GcodeLine {
  char letter = 0;     // 'G', 'M' or 'T'; 0 for a line without a command
  int number = -1;     // the command's number: 1 for G1, 104 for M104, 1 for T1
  bool subcode = false;  // the number had a fraction ("G91.1"): none of the commands read here
  uint32_t present = 0;  // bit n: parameter letter 'A' + n follows the command
  double values[26];     // the value of each parameter letter that is present
  std::string_view comment;  // the text after the first ';', without it; empty without one

  std::optional<double> word(char l) const {
    if (!(present & (1u << (l - 'A')))) return std::nullopt;
    return values[l - 'A'];
  }
  bool has(char l) const { return (present & (1u << (l - 'A'))) != 0; }
  bool is(char l, int n) const { return letter == l && number == n && !subcode; }
};

// Parses one line (without its line end). Letters are read in either case.
// A parameter letter without a number ("G28 X") has the value 0.
void ParseGcodeLine(std::string_view line, GcodeLine& parsed);

}  // namespace jexprint
