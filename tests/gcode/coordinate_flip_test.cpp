#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gcode/coordinate_flip.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using jex::test::ReadTextFile;
using jex::test::TempDir;
using jex::test::U16;
using jex::test::WriteTextFile;

std::string Flip(const std::string& line, float width = 200.0f) {
  std::vector<char> out(line.size() + jex::kFlipLineExtra);
  size_t n = jex::flipLine(line, width, out.data());
  return std::string(out.data(), n);
}

struct JobFile {
  TempDir dir;
  std::string path = dir.File("job.gcode");
  std::u16string wide = U16(path);
  explicit JobFile(const std::string& text) { WriteTextFile(path, text); }
  std::string text() const { return ReadTextFile(path); }
  // The names in the job's folder.
  std::set<std::string> folder() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    return names;
  }
};

// The lines of `text`, each with its line end.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t begin = 0; begin < text.size();) {
    const size_t lf = text.find('\n', begin);
    const size_t end = lf == std::string::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

std::string Lines(int from, int to, const std::string& line, const std::string& end) {
  std::string text;
  for (int i = from; i <= to; ++i) text += line + end;
  return text;
}

// A coordinate as jobs write it, drawn from `random`: 0 to 5 decimals, mostly
// within the bed, and in every fourth draw (`wide`) near or past 512 mm;
// negative one time in `negativeOneIn`.
std::string RandomCoordinate(std::mt19937& random, bool wide, uint32_t negativeOneIn) {
  const int decimals = static_cast<int>(random() % 6);
  const uint32_t scale = static_cast<uint32_t>(std::pow(10, decimals));
  const uint32_t m = static_cast<uint32_t>(random() % ((wide ? 1100u : 520u) * scale));
  const char* sign = random() % negativeOneIn == 0 ? "-" : "";
  char text[64];
  if (decimals == 0) {
    std::snprintf(text, sizeof text, "%s%u", sign, m);
  } else {
    std::snprintf(text, sizeof text, "%s%u.%0*u", sign, m / scale, decimals, m % scale);
  }
  return text;
}

TEST(coordinate_flip_test, flip_line_cases) {
  struct Case {
    const char* line;
    const char* want;  // without the CR LF that every line gets
  };
  const Case cases[] = {
      {"G1 X10 Y20 E1.5", "G1 X190.0000 Y180.0000 E1.5"},
      {"G1 X50.5 F1200", "G1 X149.5000 F1200"},
      {"G1 X250 Y-10", "G1 X-50.0000 Y210.0000"},
      {"G1 Y20 F600", "G1 Y180.0000 F600"},
      {"G28", "G28"},
      {"", ""},
      {"G1 x10 y20", "G1 x10 y20"},                    // only upper-case letters
      {"G1 X0.1 Y0.3", "G1 X199.9000 Y199.7000"},      // single precision, then %.4f
      {"G1 X0.0001", "G1 X199.9999"},
      {"G1 X10 Y20 ; X lines", "G1 X190.0000 Y180.0000 ; X lines"},
      {"; X offset", "; X offset"},                     // no number after the letter: left alone
      {";X5 comment", ";X5 comment"},                   // a comment keeps its bytes
      {"G1 Z0.3 ; to X5 Y5", "G1 Z0.3 ; to X5 Y5"},
      {"G1 X10 ; Y5", "G1 X190.0000 ; Y5"},
      {"G1 Y5 ; X10", "G1 Y195.0000 ; X10"},
      {"G1 X10;Y5", "G1 X190.0000;Y5"},
      {"G1 F600;X1\tY2", "G1 F600;X1\tY2"},
      {"G1 Y5 X10", "G1 Y5 X190.0000"},                 // Y is looked for after the X
      {"G1 Y5 X10 Y5", "G1 Y195.0000 X190.0000 Y5"},    // first "Y5" of the line is replaced
      {"G1 X10;c", "G1 X190.0000;c"},                   // text glued to a number stays
      {"G1 X10\tY20", "G1 X190.0000\tY180.0000"},      // a tab parts the words too
      {"G1 Xabc Y20", "G1 Xabc Y180.0000"},
      {"G1 X Y20", "G1 X Y180.0000"},
      {"G1 X1e2 Y-0", "G1 X100.0000 Y200.0000"},
      {"G1 X+5 Y.5", "G1 X195.0000 Y199.5000"},
      {"G1 X1e39 Y1", "G1 X1e39 Y199.0000"},           // beyond float: unreadable
      {"G1 X100000000.125", "G1 X-99999800.0000"},
      {"G1 X10 Y20\r", "G1 X190.0000 Y180.0000\r"},    // a CR not before LF is text
  };
  for (const Case& c : cases) EXPECT_EQ(Flip(c.line), std::string(c.want) + "\r\n") << c.line;
  EXPECT_EQ(Flip("G1 X10 Y20", 150.0f), "G1 X140.0000 Y130.0000\r\n");
}

// A distance or a centre offset turns about 0: its value is negated, read,
// computed in single precision and written with 4 decimals as a position is
// (so a zero gets no minus sign, a tiny negative value prints as printf
// prints it).
TEST(coordinate_flip_test, flip_line_turns_distances_and_arc_centres) {
  struct Case {
    const char* line;
    jex::LineTurn turn;
    const char* want;  // without the CR LF
  };
  constexpr jex::LineTurn kDistances{true, false}, kArc{false, true}, kRelativeArc{true, true};
  const Case cases[] = {
      {"G1 X5 Y5 Z3 F3000", kDistances, "G1 X-5.0000 Y-5.0000 Z3 F3000"},
      {"G1 X-2.5 Y10.125 E1", kDistances, "G1 X2.5000 Y-10.1250 E1"},
      {"G1 X0 Y-0", kDistances, "G1 X0.0000 Y0.0000"},
      {"G1 X-0.00001 Y0.00001", kDistances, "G1 X0.0000 Y-0.0000"},  // -1e-5 printed, as printf does
      {"G1 E-2 Z0.2 F2400", kDistances, "G1 E-2 Z0.2 F2400"},
      {"G1 X1e1 Y+.5", kDistances, "G1 X-10.0000 Y-0.5000"},
      {"G1 Xabc Y2", kDistances, "G1 Xabc Y-2.0000"},            // unreadable: left alone
      {"G1 X1e39 Y1", kDistances, "G1 X1e39 Y-1.0000"},
      {"G1 X600.5 Y-1000", kDistances, "G1 X-600.5000 Y1000.0000"},  // beyond the integer path
      {"G1 X5;c", kDistances, "G1 X-5.0000;c"},
      {"G2 X10 Y20 I5 J-5 E1", kArc, "G2 X190.0000 Y180.0000 I-5.0000 J5.0000 E1"},
      {"G3 X10 Y20 I-0.125 J0", kArc, "G3 X190.0000 Y180.0000 I0.1250 J0.0000"},
      {"G2 I5 J0", kArc, "G2 I-5.0000 J0.0000"},                // a full circle
      {"G2 J3 I4 X1 Y1", kArc, "G2 J-3.0000 I-4.0000 X199.0000 Y199.0000"},  // any order
      {"G2X10Y20I5J5 E1", kArc, "G2X190.0000Y180.0000I-5.0000J-5.0000 E1"},  // glued words
      {"G2 X1 Y1 I2 J5E1", kArc, "G2 X199.0000 Y199.0000 I-2.0000 J-50.0000"},  // up to the blank, as X's
      {"G2 X10 Y20 I5 ; J7 I8", kArc, "G2 X190.0000 Y180.0000 I-5.0000 ; J7 I8"},  // not in the comment
      {"G2 X10 Y20 Ia J2", kArc, "G2 X190.0000 Y180.0000 Ia J-2.0000"},
      {"G2 X10 Y20 I J2", kArc, "G2 X190.0000 Y180.0000 I J-2.0000"},
      {"G2 X10 Y20 I1e2 J-1E-1", kArc, "G2 X190.0000 Y180.0000 I-100.0000 J0.1000"},
      {"G2 X10 Y20 R5", kArc, "G2 X190.0000 Y180.0000 R5"},     // R-form: the radius stays
      {"G3 X5 Y0 I2.5 J0 E0.4", kRelativeArc, "G3 X-5.0000 Y0.0000 I-2.5000 J0.0000 E0.4"},
      {"G1 X10 I5 J5", {}, "G1 X190.0000 I5 J5"},             // I and J of other lines stay
      {"G2 X1 Y1 I1 J1\r", kArc, "G2 X199.0000 Y199.0000 I-1.0000 J-1.0000\r"},
  };
  for (const Case& c : cases) {
    std::vector<char> out(std::strlen(c.line) + jex::kFlipLineExtra);
    const size_t n = jex::flipLine(c.line, 200.0f, out.data(), nullptr, c.turn);
    EXPECT_EQ(std::string(out.data(), n), std::string(c.want) + "\r\n") << c.line;
  }
}

// Negating a distance gives what the float computation 0 - v printed with 4
// decimals gives, whichever way the flip computes it.
TEST(coordinate_flip_test, negated_values_are_the_float_computation_printed) {
  std::mt19937 random(15);
  char want[64];
  for (int i = 0; i < 100000; ++i) {
    const std::string text = RandomCoordinate(random, i % 4 == 0, 2);
    std::snprintf(want, sizeof want, "%.4f", static_cast<double>(0.0f - std::strtof(text.c_str(), nullptr)));
    const std::string line = std::string("G2 X") + text + " I" + text;
    std::vector<char> out(line.size() + jex::kFlipLineExtra);
    const size_t n = jex::flipLine(line, 200.0f, out.data(), nullptr, {true, true});
    ASSERT_EQ(std::string(out.data(), n), std::string("G2 X") + want + " I" + want + "\r\n") << line;
  }
}

// Positioning is followed from line 1, the lines left as they are included:
// the printer runs them, and the lines after them move in the mode they
// leave. A G91 or G90 counts where it is the line's command (after blanks or a
// line number, before any comment).
TEST(coordinate_flip_test, flip_xy_follows_the_positioning_mode) {
  struct Case {
    const char* name;
    int32_t skipLine;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a relative section, then positions again", 1,
       "G1 X10 Y20\nG91\nG1 E-2 Z0.2 F2400\nG1 X5 Y5 Z3 F3000\nG90\nG1 X10 Y20\n",
       "G1 X190.0000 Y180.0000\r\nG91\r\nG1 E-2 Z0.2 F2400\r\nG1 X-5.0000 Y-5.0000 Z3 F3000\r\nG90\r\n"
       "G1 X190.0000 Y180.0000\r\n"},
      {"G91 in the lines left alone counts", 3, "G91\nG1 X5\nG0 X5 Y-5\nG90\nG1 X5\n",
       "G91\r\nG1 X5\r\nG0 X-5.0000 Y5.0000\r\nG90\r\nG1 X195.0000\r\n"},
      {"G90 in the lines left alone counts", 3, "G91\nG90\nG1 X5\n", "G91\r\nG90\r\nG1 X195.0000\r\n"},
      {"the forms of the command", 1,
       "N10 G91 ; relative\nG1 X5\n  G90\nG1 X5\nG91*99\nG1 X5\nG90\tM400\nG1 X5\n",
       "N10 G91 ; relative\r\nG1 X-5.0000\r\n  G90\r\nG1 X195.0000\r\nG91*99\r\nG1 X-5.0000\r\n"
       "G90\tM400\r\nG1 X195.0000\r\n"},
      {"not the command", 1, "; G91\nG1 X5\nM117 G91\nG1 X5\nG91.1\nG1 X5\nG910\nG1 X5\n",
       "; G91\r\nG1 X195.0000\r\nM117 G91\r\nG1 X195.0000\r\nG91.1\r\nG1 X195.0000\r\nG910\r\n"
       "G1 X195.0000\r\n"},
      {"positions set in relative positioning stay positions", 1, "G91\nG92 X10 Y10\nG28 X0\nG1 X1 Y1\n",
       "G91\r\nG92 X190.0000 Y190.0000\r\nG28 X0\r\nG1 X-1.0000 Y-1.0000\r\n"},
      {"arcs absolute and relative", 1, "G2 X10 Y20 I5 J-5 E1\nG91\nG3 X10 Y0 I5 J0 E1\nG90\nG2 X1 Y1 R2\n",
       "G2 X190.0000 Y180.0000 I-5.0000 J5.0000 E1\r\nG91\r\nG3 X-10.0000 Y0.0000 I-5.0000 J0.0000 E1\r\nG90\r\n"
       "G2 X199.0000 Y199.0000 R2\r\n"},
      {"arcs in the lines left alone stay", 2, "G2 X10 Y20 I5 J5\nG2 X10 Y20 I5 J5\n",
       "G2 X10 Y20 I5 J5\r\nG2 X190.0000 Y180.0000 I-5.0000 J-5.0000\r\n"},
      {"I and J of other commands stay", 1, "M205 J0.02\nG1 X10 I5 J5\nG5 I1 J2 P3 Q4 X10 Y10\n",
       "M205 J0.02\r\nG1 X190.0000 I5 J5\r\nG5 I1 J2 P3 Q4 X10 Y10\r\n"},
      {"unreadable values", 1, "G91\nG1 Xabc Y5\nG2 X1 Y1 I J2\nG1 X Y\n",
       "G91\r\nG1 Xabc Y-5.0000\r\nG2 X-1.0000 Y-1.0000 I J-2.0000\r\nG1 X Y\r\n"},
      {"CR LF lines", 1, "G91\r\nG1 X5 Y5\r\nG90\r\nG2 X1 Y1 I1 J1\r\nG1 X5\r\n",
       "G91\r\nG1 X-5.0000 Y-5.0000\r\nG90\r\nG2 X199.0000 Y199.0000 I-1.0000 J-1.0000\r\nG1 X195.0000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFile job(c.in);
    ASSERT_EQ(jex::flipXY(c.skipLine, 200, job.wide.c_str()), 0);
    EXPECT_EQ(job.text(), c.out);
  }
}

// Only the commands that take positions turn: the moves G0 to G3 and G92.
// The machine limits real start codes write (PrusaSlicer's emitted limits,
// Cura's Creality start code), homing, offsets, and every comment keep their
// bytes; a turned line's comment too.
TEST(coordinate_flip_test, only_moves_and_g92_are_turned) {
  struct Case {
    const char* in;
    const char* out;  // without the CR LF; null: the line as it was
  };
  const Case cases[] = {
      {"M201 X9000 Y9000 Z500 E10000 ; sets maximum accelerations, mm/sec^2", nullptr},
      {"M203 X500 Y500 Z12 E120 ; sets maximum feedrates, mm / sec", nullptr},
      {"M205 X10.00 Y10.00 Z0.20 E2.50 ; sets the jerk limits, mm/sec", nullptr},
      {"M201 X500.00 Y500.00 Z100.00 E5000.00 ;Setup machine max acceleration", nullptr},
      {"M205 X8.00 Y8.00 Z0.40 E5.00 ;Setup Jerk", nullptr},
      {"M566 X900 Y900 Z12 E120", nullptr},
      {"M92 X80 Y80 Z400 E93", nullptr},
      {"M206 X-5 Y3", nullptr},
      {"M84 X Y E ;Disable all steppers but Z", nullptr},
      {"G28 X0  ; home X axis", nullptr},
      {"G28 X0 Y0", nullptr},
      {"G28 X Y", nullptr},
      {"G29 X10 Y10", nullptr},
      {"G10 P0 X1 Y1", nullptr},
      {"G5 I1 J2 P3 Q4 X10 Y10", nullptr},
      {"G38.2 X10", nullptr},
      {"G91.1 X10", nullptr},
      {"M117 G1 X5", nullptr},
      {"T0 X5", nullptr},
      // PrusaSlicer's settings block at the end of the job.
      {"; end_gcode = M104 S0 ; turn off temperature\\nG28 X0  ; home X axis\\nM84     ; disable motors\\n", nullptr},
      {";G1 X10 Y10", nullptr},
      {"G0 X10 Y20 ; travel to X5", "G0 X190.0000 Y180.0000 ; travel to X5"},
      {"G1 X10 Y20 E1", "G1 X190.0000 Y180.0000 E1"},
      {"G01 X10", "G01 X190.0000"},
      {"N5 G1 X10 Y2*71", "N5 G1 X190.0000 Y198.0000*71"},
      {"G92 X10 Y20 ; set the position", "G92 X190.0000 Y180.0000 ; set the position"},
      {"G92 E0 ; reset extrusion, not X5", nullptr},
  };
  std::string in, want;
  for (const Case& c : cases) {
    in += std::string(c.in) + "\n";
    want += std::string(c.out ? c.out : c.in) + "\r\n";
  }
  JobFile job(in);
  ASSERT_EQ(jex::flipXY(1, 200, job.wide.c_str()), 0);
  const std::vector<std::string> got = SplitLines(job.text()), expected = SplitLines(want);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);
}

// The framework's sample jobs hold neither relative moves nor arcs: they come
// out byte for byte as the flip wrote them before it followed either (the
// length and FNV-1a digest of that output), but for one line near the end of
// each, "G28 X0", which homes X: it was turned like a position ("G28
// X200.0000" with the width 200, "G28 X140.0000" with 140) and stays as
// written now.
TEST(coordinate_flip_test, framework_sample_jobs_keep_every_byte) {
  struct Case {
    const char* job;
    int32_t skipLine;
    int32_t width;
    size_t bytes;  // of the output before G28 stayed as written
    uint64_t digest;
  };
  const Case cases[] = {
      {"calibration-square.gcode", 30, 200, 6909, 0xe0cd1f708c3d7d79u},
      {"calibration-square.gcode", 1, 140, 6929, 0x4a09b502b41ef367u},
      {"two-colour-tower.gcode", 30, 200, 10106, 0x403d9816542037e1u},
      {"two-colour-tower.gcode", 1, 140, 10126, 0x1939e765cdf6d515u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.job) + " skipLine " + std::to_string(c.skipLine));
    JobFile job(ReadTextFile(std::string(JEX_SOURCE_DIR) + "/data/jobs/" + c.job));
    ASSERT_EQ(jex::flipXY(c.skipLine, c.width, job.wide.c_str()), 0);
    std::string text = job.text();
    const std::string homing = "\r\nG28 X0\r\n";
    const size_t at = text.find(homing);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.find(homing, at + 1), std::string::npos);
    EXPECT_EQ(text.size(), c.bytes - 7);
    // The one line as the flip used to write it gives the old output.
    text.replace(at, homing.size(), "\r\nG28 X" + std::to_string(c.width) + ".0000\r\n");
    uint64_t digest = 0xcbf29ce484222325u;
    for (unsigned char byte : text) digest = (digest ^ byte) * 0x100000001b3u;
    EXPECT_EQ(text.size(), c.bytes);
    EXPECT_EQ(digest, c.digest);
  }
}

// The flip reads a coordinate as a float, subtracts it from the width in
// single precision and prints 4 decimals, whichever way it computes that
// (plain short coordinates are flipped with integers): the reference here is
// strtof and printf.
TEST(coordinate_flip_test, flipped_values_are_the_float_computation_printed) {
  std::mt19937 random(2024);
  char want[64];
  const int widths[] = {0, 1, 100, 140, 150, 200, 250, 300, 500, 511, 512, 1000, -3};
  for (int i = 0; i < 400000; ++i) {
    const int width = widths[random() % (sizeof widths / sizeof widths[0])];
    const std::string text = RandomCoordinate(random, i % 4 == 0, 5);
    const std::string line = std::string("G1 X") + text + " Y" + text + " E1";
    std::snprintf(want, sizeof want, "%.4f",
                  static_cast<double>(static_cast<float>(width) - std::strtof(text.c_str(), nullptr)));
    const std::string expected = std::string("G1 X") + want + " Y" + want + " E1\r\n";
    ASSERT_EQ(Flip(line, static_cast<float>(width)), expected) << line << " width " << width;
  }
}

TEST(coordinate_flip_test, flip_line_with_nul_bytes_and_long_lines) {
  std::string nul("G1 X1\0 Y2", 9);
  EXPECT_EQ(Flip(nul), std::string("G1 X199.0000\0 Y198.0000\r\n", 25));
  std::string longLine = "G1 X5 " + std::string(100000, 'Y');
  std::string flipped = Flip(longLine);
  EXPECT_EQ(flipped.substr(0, 13), "G1 X195.0000 ");
  EXPECT_EQ(flipped.size(), longLine.size() + 7 + 2);
}

TEST(coordinate_flip_test, flip_xy_from_the_skip_line_on) {
  struct Case {
    int32_t skipLine;
    int unchanged;  // lines left as they were
  };
  const Case cases[] = {{30, 29}, {0, 0}, {1, 0}, {2, 1}, {-5, 0}, {1000, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skipLine);
    JobFile job(Lines(1, 40, "G1 X10 Y20 E1.5", "\n"));
    ASSERT_EQ(jex::flipXY(c.skipLine, 200, job.wide.c_str()), 0);
    std::string want = Lines(1, c.unchanged, "G1 X10 Y20 E1.5", "\r\n") +
                       Lines(c.unchanged + 1, 40, "G1 X190.0000 Y180.0000 E1.5", "\r\n");
    EXPECT_EQ(job.text(), want);
    EXPECT_EQ(job.folder(), std::set<std::string>{"job.gcode"}) << "the scratch file stays behind";
  }
}

// Directories under the names the rewrite's scratch files once had do not
// stand in its way, and are left alone.
TEST(coordinate_flip_test, old_scratch_names_are_no_obstacle) {
  JobFile job("G1 X10 Y20\n");
  std::filesystem::create_directory(job.dir.File("temp.bin"));
  std::filesystem::create_directory(job.dir.File("temp.bin.new"));
  ASSERT_EQ(jex::flipXY(0, 200, job.wide.c_str()), 0);
  EXPECT_EQ(job.text(), "G1 X190.0000 Y180.0000\r\n");
  EXPECT_EQ(job.folder(), (std::set<std::string>{"job.gcode", "temp.bin", "temp.bin.new"}));
}

TEST(coordinate_flip_test, flip_xy_line_ends) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"G1 X1\nG1 X2\n", "G1 X199.0000\r\nG1 X198.0000\r\n"},
      {"G1 X1\r\nG1 X2", "G1 X199.0000\r\nG1 X198.0000\r\n"},  // a last line without LF
      {"\n\r\n", "\r\n\r\n"},                                   // empty lines stay lines
      {"", ""},
      {"a\r\r\n", "a\r\r\n"},                                   // only the CR before LF ends it
      {std::string("G1 X1\0\n", 7), std::string("G1 X199.0000\0\r\n", 15)},
  };
  for (const Case& c : cases) {
    JobFile job(c.in);
    ASSERT_EQ(jex::flipXY(1, 200, job.wide.c_str()), 0);
    EXPECT_EQ(job.text(), c.out);
  }
}

TEST(coordinate_flip_test, flip_xy_garbage_and_long_lines) {
  std::string garbage;
  for (uint32_t i = 0; i < 300000; ++i) garbage.push_back(static_cast<char>((i * 7919u + 13u) & 0xFFu));
  garbage += "G1 X" + std::string(100000, '9') + "\n";
  JobFile job(garbage);
  ASSERT_EQ(jex::flipXY(1, 200, job.wide.c_str()), 0);
  std::string out = job.text();
  EXPECT_GE(out.size(), garbage.size());
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
}

TEST(coordinate_flip_test, non_ascii_path) {
  TempDir dir;
  std::string path = dir.File("Druckauftr\xC3\xA4ge \xE2\x82\xAC") + jex::test::kPathSeparator + "job \xC3\xBC.gcode";
  WriteTextFile(path, "G1 X10 Y20\n");
  std::u16string wide = U16(path);
  ASSERT_EQ(jex::flipXY(0, 200, wide.c_str()), 0);
  EXPECT_EQ(ReadTextFile(path), "G1 X190.0000 Y180.0000\r\n");
}

TEST(coordinate_flip_test, missing_job_writes_the_message_and_leaves_nothing) {
  TempDir dir;
  std::u16string missing = U16(dir.File("none.gcode"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(jex::flipXY(30, 200, missing.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Input file failed to open\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Each way the rewrite can fail leaves the job file byte for byte as it was.
TEST(coordinate_flip_test, failed_rewrites_leave_the_job_as_it_was) {
  const std::string original = Lines(1, 50, "G1 X10 Y20 E1.5", "\n");
  const std::string large = Lines(1, 150000, "G1 X10.123 Y20.456 E1.5", "\n");  // several blocks
  struct Case {
    const char* name;
    void (*arrange)(jex::test::FaultyFiles&, const TempDir&);
    const std::string* text;
  };
  const Case cases[] = {
      {"scratch cannot be created", [](jex::test::FaultyFiles& f, const TempDir&) { f.failOpenFor = u"temp.bin"; },
       &original},
      {"scratch cannot be written", [](jex::test::FaultyFiles& f, const TempDir&) { f.failWriteFor = u"temp.bin"; },
       &original},
      {"scratch fills up part-way",
       [](jex::test::FaultyFiles& f, const TempDir&) {
         f.failWriteFor = u"temp.bin";
         f.writesBeforeFailure = 1;
       },
       &large},
      {"rename fails", [](jex::test::FaultyFiles& f, const TempDir&) { f.failMove = true; }, &original},
      {"job cannot be read", [](jex::test::FaultyFiles& f, const TempDir&) { f.failReadFor = u"job.gcode"; },
       &original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFile job(*c.text);
    {
      jex::test::FaultyFiles files;
      c.arrange(files, job.dir);
      EXPECT_EQ(jex::flipXY(1, 200, job.wide.c_str()), -1);
    }
    EXPECT_TRUE(job.text() == *c.text);
    EXPECT_EQ(job.folder(), std::set<std::string>{"job.gcode"}) << "a scratch file stays behind";
  }
}

TEST(coordinate_flip_test, too_long_a_scratch_path_is_refused) {
  TempDir dir;
  // A short job name in a deep directory: the scratch path would pass 259 characters.
  std::string deep = dir.path();
  const std::string step = std::string(1, jex::test::kPathSeparator) + "dddddddddd";
  while (deep.size() < 250) deep += step;
  std::string path = deep + jex::test::kPathSeparator + "j";
  WriteTextFile(path, "G1 X10\n");
  std::u16string wide = U16(path);
  EXPECT_EQ(jex::flipXY(0, 200, wide.c_str()), -1);
  EXPECT_EQ(ReadTextFile(path), "G1 X10\n");
  EXPECT_FALSE(jex::test::FileExists(deep + jex::test::kPathSeparator + "temp.bin"));
}

}  // namespace
