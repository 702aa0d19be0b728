// The small G-code reader of the pre-flight check: one line into its command,
// words and comment, and the X/Y extent of a job's moves.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "preflight_extent.h"
#include "preflight_gcode_line.h"

namespace jexprint::test {
namespace {

TEST(preflight_gcode_line, commands_words_and_comments) {
  // A letter of 0 with number -1 stands for a line without a command; a letter with -1 is a
  // command whose number could not be read, as in "Tx".
  struct Case {
    const char* line;
    char letter;
    int number;
    bool subcode;
    std::vector<std::pair<char, double>> words;
    const char* comment;
  };
  // Line numbers, checksums and bracketed comments are dropped: "N12 G1 X5*71" is G1 with X 5.
  // Letters may be small and unspaced. A letter without a number is still a word, with value 0, so
  // "G28 X" can name an axis.
  const Case cases[] = {
      {"G1 X10 Y-2.5 E.5 F1800 ; perimeter", 'G', 1, false, {{'X', 10}, {'Y', -2.5}, {'E', 0.5}, {'F', 1800}},
       " perimeter"},
      {"N12 G1 X5*71", 'G', 1, false, {{'X', 5}}, ""},
      {"g1x10y+20", 'G', 1, false, {{'X', 10}, {'Y', 20}}, ""},
      {"M104 T1 S210", 'M', 104, false, {{'T', 1}, {'S', 210}}, ""},
      {"T1 ; tool change", 'T', 1, false, {}, " tool change"},
      {"(start) G28 X (home X)", 'G', 28, false, {{'X', 0}}, ""},
      {"G91.1", 'G', 91, true, {}, ""},
      {"; filament_type = PLA;PETG", 0, -1, false, {}, " filament_type = PLA;PETG"},
      {";MATERIAL:1234", 0, -1, false, {}, "MATERIAL:1234"},
      {"  \t", 0, -1, false, {}, ""},
      {"Tx ; an MMU's own choice", 'T', -1, false, {}, " an MMU's own choice"},
      {"M117 Printing T1", 'M', 117, false, {}, ""},
      {"M104 T1e21 S200", 'M', 104, false, {{'T', 1e21}, {'S', 200}}, ""},
  };
  for (const Case& c : cases) {
    GcodeLine line;
    ParseGcodeLine(c.line, line);
    EXPECT_EQ(line.letter, c.letter) << c.line;
    EXPECT_EQ(line.number, c.number) << c.line;
    EXPECT_EQ(line.subcode, c.subcode) << c.line;
    EXPECT_EQ(std::string(line.comment), c.comment) << c.line;
    for (const auto& [letter, value] : c.words) {
      // Asserted, because the next line dereferences the optional.
      ASSERT_TRUE(line.word(letter)) << c.line << ": " << letter;
      EXPECT_DOUBLE_EQ(*line.word(letter), value) << c.line << ": " << letter;
    }
    if (c.letter == 0) {
      EXPECT_EQ(line.present, 0u) << c.line;
    }
  }
  // Numbers no move or heater can take are no words at all.
  GcodeLine odd;
  // 1e999 is too large for a double, and "inf" and "nan" are spellings some number parsers accept.
  // The E5 after them must still be read, so a bad word does not end the line.
  ParseGcodeLine("G1 X1e999 Yinf Z-nan E5", odd);
  EXPECT_FALSE(odd.has('X'));
  EXPECT_FALSE(odd.has('Y'));
  EXPECT_FALSE(odd.has('Z'));
  EXPECT_FALSE(odd.has('I'));  // nor the letters of "inf"
  EXPECT_FALSE(odd.has('N'));
  EXPECT_EQ(odd.word('E'), 5.0);
  // A line parsed after another keeps nothing of it.
  GcodeLine line;
  ParseGcodeLine("G1 X1 Y2 E3", line);
  ParseGcodeLine("G1 Z5", line);
  EXPECT_FALSE(line.word('X'));
  EXPECT_TRUE(line.word('Z'));
}

// Runs a job line by line through one MoveExtent, which carries position and modes from line to
// line, so the order matters. The last line needs no line end. The result is empty when no move
// had a known X/Y position.
std::optional<Extent> ExtentOf(std::string_view job) {
  MoveExtent extent;
  GcodeLine line;
  size_t begin = 0;
  while (begin < job.size()) {
    size_t end = job.find('\n', begin);
    if (end == std::string_view::npos) end = job.size();
    ParseGcodeLine(job.substr(begin, end - begin), line);
    extent.Apply(line);
    begin = end + 1;
  }
  return extent.extent();
}

TEST(preflight_extent, follows_the_moves_as_the_printer_runs_them) {
  struct Case {
    const char* name;
    const char* job;
    double minX, maxX, minY, maxY;
  };
  // The starting point is not assumed to be 0: the first case has a minimum X of 10. Inches are
  // converted, so X1 Y2 gives 25.4 and 50.8 mm. After G92 X0 Y0 the relative X-5 Y3 ends at -5 and
  // 3, in the new coordinates. For R-10 from (0, 0) to (10, 10), the long clockwise way has its
  // centre at (0, 10) and passes (-10, 10) and (0, 20).
  const Case cases[] = {
      {"absolute", "G90\nG0 X10 Y20\nG1 X30 Y5 E1\nG1 X15\n", 10, 30, 5, 20},
      {"relative after G91, back to absolute", "G1 X10 Y10\nG91\nG1 X5 Y-15\nG90\nG1 X0\n", 0, 15, -5, 10},
      {"inches", "G20\nG1 X1 Y2\nG21\nG1 X10\n", 10, 25.4, 50.8, 50.8},
      {"G92 sets the position relative moves start from", "G1 X10 Y10\nG92 X0 Y0\nG91\nG1 X-5 Y3\n", -5, 10, 3,
       10},
      {"a relative move after homing has no known base", "G1 X10 Y10\nG28\nG91\nG1 X100 Y100\nG90\nG1 X20 Y20\n",
       10, 20, 10, 20},
      {"Z and E only do not move in X/Y", "G1 X5 Y5\nG1 Z10\nG1 E5\n", 5, 5, 5, 5},
      {"comments do not move", "G1 X5 Y5 ; G1 X500 Y500\n(G1 X-500) G1 X6\n", 5, 6, 5, 5},
      // Arcs about (10, 0), radius 10: a counter-clockwise half circle from
      // (20, 0) to (0, 0) passes (10, 10); clockwise it passes (10, -10).
      {"G3 half circle bulges up", "G1 X20 Y0\nG3 X0 Y0 I-10 J0\n", 0, 20, 0, 10},
      {"G2 half circle bulges down", "G1 X20 Y0\nG2 X0 Y0 I-10 J0\n", 0, 20, -10, 0},
      {"G2 quarter passes no extreme", "G1 X10 Y10\nG2 X20 Y0 I0 J-10\n", 10, 20, 0, 10},
      {"full circle: the end at the start", "G1 X20 Y0\nG2 X20 Y0 I-10 J0\n", 0, 20, -10, 10},
      {"full circle: no end at all", "G1 X20 Y0\nG3 I-10\n", 0, 20, -10, 10},
      {"R form, short way", "G1 X20 Y0\nG3 X0 Y0 R10\n", 0, 20, 0, 10},
      {"R form, negative radius, long way", "G1 X0 Y0\nG2 X10 Y10 R-10\n", -10, 10, 0, 20},
      {"relative arc end", "G1 X20 Y0\nG91\nG3 X-20 Y0 I-10 J0\n", 0, 20, 0, 10},
      {"arcs in another plane count at their ends", "G1 X20 Y0\nG18\nG3 X0 Z0 I-10 K0\n", 0, 20, 0, 0},
  };
  for (const Case& c : cases) {
    const auto extent = ExtentOf(c.job);
    ASSERT_TRUE(extent) << c.name;
    // A small tolerance, since unit conversion and arc geometry are computed in floating point.
    EXPECT_NEAR(extent->minX, c.minX, 1e-9) << c.name;
    EXPECT_NEAR(extent->maxX, c.maxX, 1e-9) << c.name;
    EXPECT_NEAR(extent->minY, c.minY, 1e-9) << c.name;
    EXPECT_NEAR(extent->maxY, c.maxY, 1e-9) << c.name;
  }
  // Homing and a move in Z alone leave no X/Y extent, which is reported as none and not as a size
  // of zero.
  EXPECT_FALSE(ExtentOf("G28\nG1 Z5\n; no move\n"));
  EXPECT_FALSE(ExtentOf("G91\nG1 X5 Y5\n"));  // relative from nowhere known
}

}  // namespace
}  // namespace jexprint::test
