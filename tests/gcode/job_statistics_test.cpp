#include <gtest/gtest.h>

#include <string>

#include "base/result.h"
#include "gcode/gcode.h"
#include "gcode/job_statistics.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using jex::test::TempDir;
using jex::test::U16;

struct Stats {
  int32_t extruderMask = 0;
  int32_t totalLayers = 1;
  double totalFilament = 0.0;
};

Stats ScanText(const std::string& text) {
  jex::GCode g;
  g.append(text.c_str());
  Stats s;
  EXPECT_EQ(jex::scanGCodeInfo(g, s.extruderMask, s.totalLayers, s.totalFilament), jex::Result::Ok);
  EXPECT_EQ(g.readPos(), 0u);  // the caller's cursor does not move
  return s;
}

TEST(job_statistics_test, scan_cases) {
  struct Case {
    const char* name;
    std::string text;
    int32_t layers;
    double filament;
    int32_t mask;
  };
  const std::string longLine = "; " + std::string(258, 'x') + "\n";  // 260 bytes
  const std::string justFits = "; " + std::string(257, 'x') + "\n";  // 259 bytes
  const Case cases[] = {
      {"empty", "", 1, 0.0, 0},
      {"no layer, no E", "G28\nM104 S200\n", 1, 0.0, 0},
      {"E value", "G1 X10 Y5 E12.5\n", 1, 12.5, 0},
      {"E not after a blank", "G1 X10;E5\n", 1, 0.0, 0},
      {"reset does not lower", "G1 X1 E80\nG92 E0\nG1 X2 E3\n", 1, 80.0, 0},
      {"retraction", "G1 E-2\n", 1, 0.0, 0},
      {"only first E", "G1 X1 E2 E90\n", 1, 2.0, 0},
      {"not a G line", "M1 E50\n", 1, 0.0, 0},
      {"E without number", "G1 E\n", 1, 0.0, 0},
      {"exponent", "G1 E1.5e2\n", 1, 150.0, 0},
      {"last layer comment wins", ";(layer 7)\n;(layer 3)\n", 3, 0.0, 0},
      {"layer without blank", ";(layer7\n", 1, 0.0, 0},
      {"layer without digits", ";(layer x\n", 0, 0.0, 0},
      {"tools", "T0\nG1 X1\nT1\n", 1, 0.0, 3},
      {"tool prefix", "T10\n", 1, 0.0, 2},
      {"final line without terminator", "G1 E5\nG1 E9", 1, 5.0, 0},
      {"starts with a line end", "\nG1 E5\n;(layer 4)\n", 1, 0.0, 0},
      {"CR LF lines", "G1 E5\r\n;(layer 4)\r\n", 4, 5.0, 0},
      {"long line ends the scan", "G1 E5\n" + longLine + "G1 E9\n;(layer 9)\n", 1, 5.0, 0},
      {"259 bytes still fit", justFits + "G1 E9\n", 1, 9.0, 0},
      {"NUL ends the text", std::string("G1 E5\n\0G1 E9\n", 13), 1, 5.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stats s = ScanText(c.text);
    EXPECT_EQ(s.totalLayers, c.layers);
    EXPECT_DOUBLE_EQ(s.totalFilament, c.filament);
    EXPECT_EQ(s.extruderMask, c.mask);
  }
}

TEST(job_statistics_test, scan_starts_at_the_cursor) {
  jex::GCode g;
  g.append(";(layer 5)\nG1 E7\n");
  char line[64];
  g.getLine(line, sizeof line);
  Stats s;
  jex::scanGCodeInfo(g, s.extruderMask, s.totalLayers, s.totalFilament);
  EXPECT_EQ(s.totalLayers, 1);
  EXPECT_DOUBLE_EQ(s.totalFilament, 7.0);
}

TEST(job_statistics_test, file_scan_matches_the_buffer_scan_and_ignores_tools) {
  TempDir dir;
  const std::string text = "T1\n;(layer 2)\nG1 X1 E4.25\nG1 X2 E3\n;(layer 12)\nlast";
  jex::test::WriteTextFile(dir.File("job.gcode"), text);
  std::u16string path = U16(dir.File("job.gcode"));
  int32_t layers = 1;
  double filament = 0.0;
  EXPECT_EQ(jex::getGCodeInfo(path.c_str(), layers, filament), jex::Result::Ok);
  Stats s = ScanText(text);
  EXPECT_EQ(layers, s.totalLayers);
  EXPECT_EQ(layers, 12);
  EXPECT_DOUBLE_EQ(filament, 4.25);
  EXPECT_EQ(s.extruderMask, 2);
}

TEST(job_statistics_test, file_scan_failures_keep_the_presets) {
  TempDir dir;
  std::u16string missing = U16(dir.File("none.gcode"));
  int32_t layers = 1;
  double filament = 0.0;
  EXPECT_EQ(jex::getGCodeInfo(missing.c_str(), layers, filament), jex::Result::ErrFail);
  EXPECT_EQ(layers, 1);
  EXPECT_EQ(filament, 0.0);

  jex::test::WriteTextFile(dir.File("empty.gcode"), "");
  std::u16string empty = U16(dir.File("empty.gcode"));
  EXPECT_EQ(jex::getGCodeInfo(empty.c_str(), layers, filament), jex::Result::Ok);
  EXPECT_EQ(layers, 1);

  // A file with binary garbage and NUL bytes scans without trouble.
  std::string garbage;
  for (int i = 0; i < 5000; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  jex::test::WriteTextFile(dir.File("garbage.gcode"), ";(layer 6)\n" + garbage);
  std::u16string g = U16(dir.File("garbage.gcode"));
  EXPECT_EQ(jex::getGCodeInfo(g.c_str(), layers, filament), jex::Result::Ok);
  EXPECT_EQ(layers, 6);
}

}  // namespace
