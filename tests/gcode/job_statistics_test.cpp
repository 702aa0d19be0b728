/*
 * Checks the layer count, filament length and tool mask that are read out of G-code text, mostly
 * with tables of small jobs and the figures expected from them. A job goes in as text and is read
 * in up to three ways: through a jex::GCode buffer, through a file on disk, and line by line
 * through a StatisticsAccumulator, and the later tests require these ways to agree. The three
 * figures are in-out values: the caller fills in presets first, and a job that gives no figure
 * leaves them as they were. The ScanText helper carries most of the tables, so its presets are
 * also the expected values of jobs without figures.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/result.h"
#include "gcode/gcode.h"
#include "gcode/job_statistics.h"
#include "gcode/statistics_accumulator.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using jex::test::TempDir;
using jex::test::U16;

struct Stats {
  // Bit n stands for tool n, so a job with T0 and T1 gives 1 | 2 = 3.
  int32_t extruderMask = 0;
  int32_t totalLayers = 1;
  double totalFilament = 0.0;
};

Stats ScanText(const std::string& text) {
  jex::GCode g;
  // The text goes in as a C string, so whatever follows a NUL byte in it never reaches the buffer.
  // The case "NUL ends the text" relies on this: of its 13 bytes only "G1 E5\n" is scanned.
  g.append(text.c_str());
  Stats s;
  EXPECT_EQ(jex::scanGCodeInfo(g, s.extruderMask, s.totalLayers, s.totalFilament), jex::Result::Ok);
  EXPECT_EQ(g.readPos(), 0u);  // the caller's cursor does not move
  return s;
}

TEST(job_statistics_test, scan_cases) {
  // One small job and its figures. The text is a std::string because some rows are put together
  // from repeated characters and one holds a NUL byte.
  struct Case {
    const char* name;
    std::string text;
    int32_t layers;
    double filament;
    int32_t mask;
  };
  // The byte counts here leave out the line end: 2 + 258 = 260 is the shortest length that is too
  // long, 2 + 257 = 259 the longest that is still read. The two strings pin both sides of that
  // limit, so they must change together with it.
  const std::string longLine = "; " + std::string(258, 'x') + "\n";  // 260 bytes
  const std::string justFits = "; " + std::string(257, 'x') + "\n";  // 259 bytes
  // Filament adds up the new ground gained over resets: in "retraction undone across a reset" E
  // reaches 10, falls back by 2, is reset to 0, regains the 2 at E2 and gains 3 more by E5, which
  // makes 13. In "heights that extrude" only Z0.2 and Z0.4 count: at 0.6 E goes backwards, at 0.8
  // it moves without X or Y, and the return to 0.4 is no new height. "T10" gives mask 2, the bit
  // of tool 1, since just the first digit counts.
  const Case cases[] = {
      {"empty", "", 1, 0.0, 0},
      {"no layer, no E", "G28\nM104 S200\n", 1, 0.0, 0},
      {"E value", "G1 X10 Y5 E12.5\n", 1, 12.5, 0},
      {"E not after a blank", "G1 X10;E5\n", 1, 0.0, 0},
      {"E glued to a word", "G1 X10E5\n", 1, 0.0, 0},
      {"E in a comment", "G1 X1 E5 ; E99\nG1 X2 ; E80\n", 1, 5.0, 0},
      {"retraction", "G1 E-2\n", 1, 0.0, 0},
      {"only first E", "G1 X1 E2 E90\n", 1, 2.0, 0},
      {"not a G line", "M1 E50\n", 1, 0.0, 0},
      {"not a move", "G4 E50\nG10 E50\n", 1, 0.0, 0},
      {"E without number", "G1 E\n", 1, 0.0, 0},
      {"exponent", "G1 E1.5e2\n", 1, 150.0, 0},
      {"line number and checksum", "N10 G1 X1 E4*55\n", 1, 4.0, 0},
      {"leading blanks", "  G1 X1 E3\n", 1, 3.0, 0},
      // Resets and modes: the extruder's furthest advance over the whole job.
      {"reset starts a new stretch", "G1 X1 E80\nG92 E0\nG1 X2 E3\n", 1, 83.0, 0},
      {"reset to a value", "G1 X1 E10\nG92 E100\nG1 X2 E104\n", 1, 14.0, 0},
      {"bare G92 resets E", "G1 X1 E10\nG92\nG1 X2 E4\n", 1, 14.0, 0},
      {"G92.1 is no reset", "G1 X1 E10\nG92.1\nG1 X2 E12\n", 1, 12.0, 0},
      {"retraction undone across a reset", "G1 X1 E10\nG1 E8\nG92 E0\nG1 E2\nG1 X2 E5\n", 1, 13.0, 0},
      {"relative extrusion", "M83\nG1 X1 E2.5\nG1 E-1\nG1 E1\nG1 X2 E2.5\n", 1, 5.0, 0},
      {"relative, then absolute", "M83\nG1 X1 E4\nM82\nG1 X2 E10\n", 1, 10.0, 0},
      {"absolute, then relative", "G1 X1 E4\nM83\nG1 X2 E3\n", 1, 7.0, 0},
      {"G91 makes E relative", "G91\nG1 X1 E2\nG1 X1 E2\nG90\nG1 X1 E5\n", 1, 5.0, 0},
      // Priming that the start-up code zeroes before the first layer.
      {"prime zeroed before the first layer", "G1 X1 E10\nG92 E0\n;LAYER_CHANGE\nG1 X2 E5\n", 1, 5.0, 0},
      {"prime zeroed, no layer marking", "G1 X1 E10\nG92 E0\nG1 X2 E5\n", 1, 15.0, 0},
      {"prime not zeroed", "G1 X1 E10\n;LAYER:0\nG1 X2 E15\n", 1, 15.0, 0},
      {"retraction pending at the start-up reset",
       "G1 X1 E10\nG1 E8\nG92 E0\n;LAYER:0\nG1 E2\nG1 X2 E7\n", 1, 5.0, 0},
      {"resets after the first layer keep counting",
       ";LAYER_CHANGE\nG1 X1 E10\nG92 E0\n;LAYER_CHANGE\nG1 X2 E10\n", 2, 20.0, 0},
      // Jobs with ";(layer N)" comments keep the framework's figures.
      {"framework job: largest E value", ";(layer 1)\nG1 X1 E10\nG92 E0\n;(layer 2)\nG1 X2 E4\n", 2, 10.0, 0},
      {"framework job: E in a comment", ";(layer 1)\nG1 X1 ; E9\nM83\nG1 X2 E1\n", 1, 9.0, 0},
      // Layers.
      {"last layer comment wins", ";(layer 7)\n;(layer 3)\n", 3, 0.0, 0},
      {"layer without blank", ";(layer7\n", 1, 0.0, 0},
      {"layer without digits", ";(layer x\n", 0, 0.0, 0},
      {"layer comment before slicer markers", ";LAYER_CHANGE\n;(layer 5)\n;LAYER_CHANGE\n;LAYER:9\n", 5, 0.0, 0},
      {"layer changes", ";LAYER_CHANGE\n;Z:0.2\n;LAYER_CHANGE\n;LAYER_CHANGE\n", 3, 0.0, 0},
      {"numbered layers", ";LAYER:-1\n;LAYER:0\n;LAYER:1\n;LAYER:x\n", 3, 0.0, 0},
      {"stated layer count", ";LAYER_COUNT:7\n;LAYER:0\n;LAYER:1\n", 7, 0.0, 0},
      {"stated total layer number", "; total layer number: 9\n;LAYER_CHANGE\n", 9, 0.0, 0},
      {"spaced layers", "; layer 1, Z = 0.200\n; layer 2, Z = 0.400\n; layer end\n", 2, 0.0, 0},
      {"heights that extrude",
       "G1 Z0.2\nG1 X1 E1\nG1 Z0.4\nG1 X2 E2\nG1 Z0.6\nG1 X3 E1.5\nG1 Z0.8\nG1 E3\nG1 Z0.4\nG1 X4 E4\n", 2,
       4.0, 0},
      {"relative heights", "G91\nG1 Z0.3\nG1 X1 E1\nG1 Z0.3\nG1 X1 E1\nG1 Z0.3\nG1 X1 E1\n", 3, 3.0, 0},
      {"heights after homing", "G1 Z5\nG28\nG1 X1 E1\nG1 Z0.3\nG1 X2 E2\n", 2, 2.0, 0},
      // Tools and lines.
      {"tools", "T0\nG1 X1\nT1\n", 1, 0.0, 3},
      {"tool prefix", "T10\n", 1, 0.0, 2},
      {"final line without terminator", "G1 E5\nG1 E9", 1, 9.0, 0},
      {"starts with a line end", "\nG1 E5\n;(layer 4)\n", 4, 5.0, 0},
      {"CR LF lines", "G1 E5\r\n;(layer 4)\r\n", 4, 5.0, 0},
      {"CR lines", "G1 E5\r;(layer 4)\rG1 E6\r", 4, 6.0, 0},
      {"long line is skipped", "G1 E5\n" + longLine + "G1 E9\n;(layer 9)\n", 9, 9.0, 0},
      {"long layer comment is skipped", ";(layer 3)\n;(layer 8)" + std::string(260, ' ') + "\n", 3, 0.0, 0},
      {"259 bytes still fit", justFits + "G1 E9\n", 1, 9.0, 0},
      {"NUL ends the text", std::string("G1 E5\n\0G1 E9\n", 13), 1, 5.0, 0},
  };
  for (const Case& c : cases) {
    // The row's name is added to each failure message. The checks below are EXPECTs, so a failing
    // row does not stop the rows after it.
    SCOPED_TRACE(c.name);
    Stats s = ScanText(c.text);
    EXPECT_EQ(s.totalLayers, c.layers);
    // Filament is a sum of differences, so this allows the last few bits to differ from the
    // literal in the table.
    EXPECT_DOUBLE_EQ(s.totalFilament, c.filament);
    EXPECT_EQ(s.extruderMask, c.mask);
  }
}

// Volumetric E: the E words are cubic millimetres of filament, which the
// header gives as millimetres of filament of the job's diameter, the one an
// "M200 D" sets or the slicer's comments name.
TEST(job_statistics_test, volumetric_extrusion_is_counted_in_millimetres) {
  constexpr double kPi = 3.14159265358979323846;
  // The filament's cross-section in square millimetres. Cubic millimetres divided by it give
  // millimetres of length: for a diameter of 1.75 it is about 2.405, so 30 cubic millimetres are
  // about 12.47 mm.
  const auto section = [&](double d) { return kPi * d * d / 4.0; };
  struct Case {
    const char* name;
    std::string text;
    double filament;
  };
  // Each stretch is converted by the setting in force while it was extruded: "M200 D0 ends it"
  // expects 10 / 2.405 + 5, about 9.16 mm. S0 switches the conversion off but keeps the diameter,
  // so S1 takes up 2.85 again. Where volumetric E is declared without a usable diameter, 1.75 is
  // the fallback; an M200 with an unusable diameter leaves the E words as millimetres.
  const Case cases[] = {
      {"M200 D sets the diameter", "M200 D1.75\nG92 E0\nG1 X1 E24.05\nG1 X2 E30\n", 30 / section(1.75)},
      {"M200 with a tool", "M200 T0 D2.85\nG1 X1 E30\n", 30 / section(2.85)},
      {"M200 D0 ends it", "M200 D1.75\nG1 X1 E10\nM200 D0\nG92 E0\nG1 X2 E5\n", 10 / section(1.75) + 5},
      {"M200 S0 and S1", "M200 D2.85\nG1 X1 E10\nM200 S0\nG92 E0\nG1 X2 E5\nM200 S1\nG92 E0\nG1 X3 E10\n",
       20 / section(2.85) + 5},
      {"M200 S1 without a diameter", "M200 S1\nG1 X1 E10\n", 10},
      {"relative, with retractions", "M83\nM200 D1.75\nG1 X1 E10\nG1 E-2\nG1 E2\nG1 X2 E10\n", 20 / section(1.75)},
      {"after a prime line", "M200 D1.75\nG1 X1 E8\nG92 E0\n;LAYER_CHANGE\nG1 X2 E12\n", 12 / section(1.75)},
      {"M200 in a comment", "; M200 D1.75\nG1 X1 E10\n", 10},
      {"a diameter out of measure", "M200 D1e-300\nG1 X1 E10\nM200 D400\nG1 X2 E20\n", 20},
      {"a negative diameter", "M200 D-1.75\nG1 X1 E10\n", 10},
      // PrusaSlicer and Slic3r name the setting and the diameter at the end.
      {"the slicer's settings", "G1 X1 E10\n; filament_diameter = 2.85,1.75\n; use_volumetric_e = 1\n",
       10 / section(2.85)},
      {"the slicer's settings, off", "G1 X1 E10\n; filament_diameter = 2.85\n; use_volumetric_e = 0\n", 10},
      {"the settings and M200 count once",
       "M200 D1.75\nG1 X1 E10\n; filament_diameter = 1.75\n; use_volumetric_e = 1\n", 10 / section(1.75)},
      {"the settings without a diameter", "G1 X1 E10\n; use_volumetric_e = 1\n", 10 / section(1.75)},
      {"the settings with a slip", "G1 X1 E10\n; filament_diameter = 0.0001\n; use_volumetric_e = 1\n",
       10 / section(1.75)},
      // Cura says so in its flavour and names no diameter.
      {"Cura's volumetric flavour", ";FLAVOR:Marlin(Volumetric)\n;LAYER:0\nG1 X1 E10\n", 10 / section(1.75)},
      {"Cura's flavour with M200", ";FLAVOR:Marlin(Volumetric)\nM200 D2.85\n;LAYER:0\nG1 X1 E10\n",
       10 / section(2.85)},
      {"Cura's plain flavour", ";FLAVOR:Marlin\n;LAYER:0\nG1 X1 E10\n", 10},
      // The framework's jobs keep their largest E value.
      {"framework job", ";(layer 1)\nM200 D1.75\nG1 X1 E10\n", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected value comes from dividing a whole volume at once, so rounding may differ
    // slightly from the scan's own sum.
    EXPECT_NEAR(ScanText(c.text).totalFilament, c.filament, 1e-9);
  }
}

// Without layer markings the layers are the heights at which the job
// extrudes, object by object: a sequential print extrudes an object's layers
// and comes back down for the next one.
TEST(job_statistics_test, sequential_objects_add_their_layers) {
  // Builds an object with layers 0.3 apart and two extruding moves in each. E climbs by 0.5 from
  // move to move, so each one is an advance in absolute mode. E starts again at 1 for every
  // object, which is why the jobs below put a G92 E0 between objects: after object(30) E stands at
  // 30.5, and E1 would otherwise be a retraction.
  const auto object = [](int layers) {
    std::string text;
    for (int i = 1; i <= layers; ++i) {
      text += "G1 Z" + std::to_string(0.3 * i) + " F7800\n";
      text += "G1 X1 Y1 E" + std::to_string(i) + "\nG1 X2 Y1 E" + std::to_string(i) + ".5\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    int32_t layers;
  };
  // Heights that a second object repeats count again, so 30 and 40 layers make 70 in either order.
  // The travel at Z20 adds nothing because nothing is extruded there. In "lifts between layers"
  // the head rises to 0.9 and comes back to 0.3 within the same layer, which must not look like a
  // new object: the layers are 0.3 and 0.6.
  const Case cases[] = {
      {"one object", object(30), 30},
      {"two objects", object(30) + "G1 Z20\nG92 E0\nG1 X50 Y50\n" + object(40), 70},
      {"the taller first", object(40) + "G92 E0\n" + object(30), 70},
      {"three objects", object(3) + "G92 E0\n" + object(5) + "G92 E0\n" + object(2), 10},
      {"lifts between layers", "G1 Z0.3\nG1 X1 E1\nG1 Z0.9\nG1 X2\nG1 Z0.3\nG1 X3 E2\nG1 Z0.6\nG1 X4 E3\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScanText(c.text).totalLayers, c.layers);
  }
}

TEST(job_statistics_test, scan_starts_at_the_cursor) {
  jex::GCode g;
  g.append(";(layer 5)\nG1 E7\n");
  char line[64];
  // Moves the cursor past the layer comment. The scan then sees only the G1 line, so the layer
  // count stays at its preset of 1 while E7 is still found.
  g.getLine(line, sizeof line);
  Stats s;
  jex::scanGCodeInfo(g, s.extruderMask, s.totalLayers, s.totalFilament);
  EXPECT_EQ(s.totalLayers, 1);
  EXPECT_DOUBLE_EQ(s.totalFilament, 7.0);
}

TEST(job_statistics_test, file_scan_matches_the_buffer_scan_and_ignores_tools) {
  TempDir dir;
  // The largest E value, 4.25, is not the last one, and the final line has no terminator. The T1
  // shows up only in the buffer scan's mask, as 1 << 1 = 2, since the file scan has no mask to
  // give back.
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
  // These two variables are shared by all three scans below without being set again, so the check
  // after the empty file also relies on the missing file having left them alone.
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
  // The step of 131 is odd, so every 256 bytes run through all byte values, NUL, CR and LF among
  // them. Neighbouring bytes always differ by 131 modulo 256, so the garbage cannot spell a layer
  // comment and the 6 can come only from the line in front of it.
  for (int i = 0; i < 5000; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  jex::test::WriteTextFile(dir.File("garbage.gcode"), ";(layer 6)\n" + garbage);
  std::u16string g = U16(dir.File("garbage.gcode"));
  EXPECT_EQ(jex::getGCodeInfo(g.c_str(), layers, filament), jex::Result::Ok);
  EXPECT_EQ(layers, 6);
}

}  // namespace

namespace {

// The framework-shaped sample jobs: ";(layer N)" comments, absolute extrusion,
// the start-up block with its prime line zeroed by G92 E0. Their headers carry
// the last layer number and the largest E value, and must go on doing so.
TEST(job_statistics_test, framework_jobs_keep_their_figures) {
  struct Sample {
    const char* file;
    int32_t layers;
    double filament;
    int32_t mask;
  };
  const Sample samples[] = {
      {"calibration-square.gcode", 12, 46.69326, 0},
      {"two-colour-tower.gcode", 12, 69.57036, 3},
  };
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.file);
    const std::string path = std::string(JEX_SOURCE_DIR "/data/jobs/") + sample.file;
    Stats s = ScanText(jex::test::ReadTextFile(path));
    EXPECT_EQ(s.totalLayers, sample.layers);
    EXPECT_EQ(s.totalFilament, sample.filament);  // exactly: the same number read from the same text
    EXPECT_EQ(s.extruderMask, sample.mask);
    int32_t layers = 1;
    double filament = 0.0;
    std::u16string wide = U16(path);
    // A failed read ends the whole test here, since the figures compared below would be mere
    // presets.
    ASSERT_EQ(jex::getGCodeInfo(wide.c_str(), layers, filament), jex::Result::Ok);
    EXPECT_EQ(layers, sample.layers);
    EXPECT_EQ(filament, sample.filament);
  }
}

// Replaces every occurrence and goes on searching behind the inserted text. That matters for "\n"
// to "\r\n": searching from the same place would find the new "\n" again and never finish. `from`
// must not be empty.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The accumulator fed line by line, the buffer scan and the file scan agree,
// whatever the line ends.
TEST(job_statistics_test, every_way_of_reading_a_job_gives_the_same_figures) {
  // Puts the awkward cases into one job: a prime move zeroed before the first layer, a retraction
  // undone across a reset, a switch from relative to absolute E, a comment line of 302 bytes, and
  // a last line without a line end.
  const std::string job =
      "; generated by a slicer\nM83\nG92 E0\nG1 X5 Y5 E9 ; prime\nG92 E0\n;LAYER_CHANGE\n;Z:0.3\nG1 Z0.3\n"
      "G1 X10 Y10 E1.25\nG1 E-0.8\nG92 E0\nG1 E0.8\nG1 X20 Y10 E2\n; " +
      std::string(300, 'c') + "\n;LAYER_CHANGE\nG1 Z0.6\nT1\nG1 X10 Y20 E3.5\nM82\nG92 E10\nG1 X5 Y5 E12";
  // The prime's 9 is dropped, and the 0.8 drawn back and pushed out again cancels itself. The last
  // 2 is the way from G92 E10 to E12, giving 8.75 in all.
  const double expected = 1.25 + 2 + 3.5 + 2;
  TempDir dir;
  for (const char* end : {"\n", "\r\n", "\r"}) {
    // PrintToString writes the line end as an escape sequence, so the trace stays readable.
    SCOPED_TRACE(::testing::PrintToString(std::string(end)));
    const std::string text = Replace(job, "\n", end);
    Stats buffer = ScanText(text);
    EXPECT_EQ(buffer.totalLayers, 2);
    EXPECT_NEAR(buffer.totalFilament, expected, 1e-9);
    EXPECT_EQ(buffer.extruderMask, 2);

    jex::test::WriteTextFile(dir.File("job.gcode"), text);
    std::u16string path = U16(dir.File("job.gcode"));
    int32_t layers = 1;
    double filament = 0.0;
    ASSERT_EQ(jex::getGCodeInfo(path.c_str(), layers, filament), jex::Result::Ok);
    EXPECT_EQ(layers, buffer.totalLayers);
    // Compared exactly, unlike the check against `expected`: both readers must do the same sums in
    // the same order.
    EXPECT_EQ(filament, buffer.totalFilament);

    // A pass that reads the job line by line (LF-split, CR left in the line,
    // as the job-file rewrites read it) feeds the same lines.
    jex::StatisticsAccumulator fed;
    size_t begin = 0;
    // With `<=` and `lf` set to the text's size when no LF is left, the unterminated last line is
    // fed too; `begin` then becomes size + 1 and the loop ends.
    while (begin <= text.size()) {
      size_t lf = text.find('\n', begin);
      if (lf == std::string::npos) lf = text.size();
      std::string_view line(text.data() + begin, lf - begin);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // With "\r" as the line end the text holds no LF, so the whole job arrives here in a single
      // call. The figures agree only if feed splits its input at CR itself and applies the length
      // limit to the pieces.
      fed.feed(line);
      begin = lf + 1;
    }
    Stats s;
    fed.result(s.extruderMask, s.totalLayers, s.totalFilament);
    EXPECT_EQ(s.totalLayers, buffer.totalLayers);
    EXPECT_EQ(s.totalFilament, buffer.totalFilament);
    EXPECT_EQ(s.extruderMask, buffer.extruderMask);
  }
}

// The presets stay when the job gives no figure, as the callers expect.
TEST(job_statistics_test, presets_stay_without_figures) {
  jex::StatisticsAccumulator statistics;
  statistics.feed("M104 S200");
  // A mask of 4 and a filament of 2.5 are unlike the usual zero presets, so a result that wrote
  // zeros instead of leaving the values alone would be noticed.
  int32_t mask = 4, layers = 1;
  double filament = 2.5;
  statistics.result(mask, layers, filament);
  EXPECT_EQ(mask, 4);
  EXPECT_EQ(layers, 1);
  EXPECT_EQ(filament, 2.5);
}

}  // namespace
