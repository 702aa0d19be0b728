// The slicer's estimate of a job, read from the real slicers' jobs in
// data/jobs/real/ and from jobs the installed slicers write during the test,
// whatever the pieces the bytes arrive in; the head-and-tail reading of a
// stored job agrees with a scan of the whole of it.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "slicer_estimate.h"
#include "support/slicer_figures.h"
#include "support/temp_dir.h"

namespace jexprint {
namespace {

using jex::test::ReadTextFile;
using jex::test::TempDir;
using jex::test::WriteTextFile;

// Runs G-code text through SlicerEstimateScanner and checks the print time and the filament use
// per tool that it reports. Scan hands over the text in one piece and is the reference; ExpectSame
// compares it with the same text cut small and with what ReadSlicerEstimate finds in a file.
// Expected figures come from the tables here, from a second reader in the test support, and from
// slicers that the fixture at the end runs where they are installed. A scanner carries state from
// one Feed to the next, so pieces go in text order and each scan takes a fresh one.
SlicerEstimate ScanInPieces(const std::string& text, std::size_t piece) {
  SlicerEstimateScanner scanner;
  for (std::size_t at = 0; at < text.size(); at += piece) scanner.Feed(std::string_view(text).substr(at, piece));
  return scanner.Result();
}

// The piece is one byte longer than the text, so the loop makes a single Feed. An empty text gets
// no Feed at all, and its Result is that of an untouched scanner.
SlicerEstimate Scan(const std::string& text) { return ScanInPieces(text, text.size() + 1); }

// Figures are compared exactly, since the same digits must parse to the same double however they
// arrive. The size check must stop this helper before the loop indexes b; it ends only the helper,
// and the calling test goes on.
void ExpectSame(const SlicerEstimate& a, const SlicerEstimate& b, const std::string& where) {
  EXPECT_EQ(a.printSeconds, b.printSeconds) << where;
  ASSERT_EQ(a.filament.size(), b.filament.size()) << where;
  for (std::size_t i = 0; i < a.filament.size(); ++i) {
    EXPECT_EQ(a.filament[i].lengthMm, b.filament[i].lengthMm) << where << " tool" << i;
    EXPECT_EQ(a.filament[i].volumeCm3, b.filament[i].volumeCm3) << where << " tool" << i;
  }
}

// What each real sample's own text says (read from the files themselves).
struct RealCase {
  const char* file;
  // Empty means that the estimate must hold no time, not that the time goes unchecked.
  std::optional<double> seconds;
  bool length;  // the slicer gives the filament's length (not with Cura's volumetric extrusion)
  std::optional<double> volumeCm3;
};

TEST(slicer_estimate, real_samples_give_the_figures_their_slicers_wrote) {
  const std::vector<RealCase> cases = {
      {"cura-nut-limits.gcode", 93, true, std::nullopt},            // ;TIME:93
      {"cura-nut-relative.gcode", 92, true, std::nullopt},          // ;TIME:92
      {"cura-ring-absolute.gcode", 80, true, std::nullopt},         // ;TIME:80
      {"cura-ring-volumetric.gcode", 80, false, 0.251832},          // ;Filament used: 251.832mm3
      {"prusaslicer-bracket-absolute.gcode", 178, true, 0.35},      // 2m 58s
      {"prusaslicer-bracket-limits.gcode", 177, true, 0.35},        // 2m 57s (the silent mode's 3m 0s is not it)
      {"prusaslicer-nut-volumetric.gcode", 152, true, 0.28},        // 2m 32s
      {"prusaslicer-ring-arcs.gcode", 120, true, 0.24},             // 2m 0s
      {"prusaslicer-ring-relative.gcode", 132, true, 0.24},         // 2m 12s
      {"slic3r-bracket-relative.gcode", std::nullopt, true, 0.3},   // Slic3r 1.3 writes no time
      {"slic3r-nut-absolute.gcode", std::nullopt, true, 0.3},
      {"slic3r-sequential-objects.gcode", std::nullopt, true, 0.7},
  };
  // Compares only the counts. It keeps a new sample from going untested, because the loop below
  // walks this table and not the directory.
  ASSERT_EQ(cases.size(), jex::test::RealSampleJobs().size()) << "a sample was added: give its figures here";
  for (const auto& c : cases) {
    const std::string text = ReadTextFile(jex::test::RealSampleJobPath(c.file));
    const SlicerEstimate estimate = Scan(text);
    EXPECT_EQ(estimate.printSeconds, c.seconds) << c.file;
    ASSERT_EQ(estimate.filament.size(), 1u) << c.file;
    // An exact comparison of optionals: an empty one matches only an empty one. For the volumetric
    // Cura ring, 251.832 mm3 over 1000 must give the very double written as 0.251832.
    EXPECT_EQ(estimate.filament[0].volumeCm3, c.volumeCm3) << c.file;
    EXPECT_EQ(estimate.filament[0].lengthMm.has_value(), c.length) << c.file;
    // The length as the tests' own reader of the slicers' figures finds it.
    const auto figures = jex::test::ReadSlicerFigures(text);
    // The presence check above does not stop the test, so the length is tested again before it is
    // dereferenced.
    if (c.length && estimate.filament[0].lengthMm) {
      ASSERT_TRUE(figures.filamentMm) << c.file;
      EXPECT_NEAR(*estimate.filament[0].lengthMm, *figures.filamentMm, 1e-6) << c.file;
    }
  }
}

// Pieces of one byte put a cut at every position of every line, while 4096 bytes can hold many
// lines at once. Both the line buffering and the handling of several lines in one Feed are
// covered.
TEST(slicer_estimate, any_cut_of_the_bytes_gives_the_same_result) {
  for (const auto& name : jex::test::RealSampleJobs()) {
    const std::string text = ReadTextFile(jex::test::RealSampleJobPath(name));
    const SlicerEstimate whole = Scan(text);
    for (const std::size_t piece : {1, 2, 3, 7, 61, 4096})
      ExpectSame(ScanInPieces(text, piece), whole, name + " in pieces of " + std::to_string(piece));
  }
}

// A real job made large: its moves repeated in the middle, so that its
// estimate lies far from both ends of the head and the tail read.
TEST(slicer_estimate, head_and_tail_of_a_large_job_agree_with_the_whole_scan) {
  TempDir dir;
  for (const auto& name : jex::test::RealSampleJobs()) {
    const std::string text = ReadTextFile(jex::test::RealSampleJobPath(name));
    // Points at the line feed before the first G1 line of the second half, so middle + 1 is the
    // start of a line. Cutting there keeps the head, the repeated moves and the rest made of whole
    // lines.
    const auto middle = text.find("\nG1 ", text.size() / 2);
    ASSERT_NE(middle, std::string::npos) << name;
    // Up to 20000 characters, which may end inside a line. The loop below therefore appends only
    // as far as the last line feed, or the end of one copy would run into the start of the next.
    const std::string moves = text.substr(middle + 1, 20000);
    std::string large = text.substr(0, middle + 1);
    while (large.size() < 4 * kEstimateTailBytes) large += moves.substr(0, moves.rfind('\n') + 1);
    // The sample's own second half closes the file, so figures written at its end are still at the
    // end of the large job.
    large += text.substr(middle + 1);
    WriteTextFile(dir.File(name), large);

    std::string error;
    const auto read = ReadSlicerEstimate(dir.File(name), error);
    ASSERT_TRUE(read) << error;
    ExpectSame(*read, Scan(large), name);
    // Agreeing with the scan of the large text is not enough, as both could be changed by the
    // repeated moves. The unrepeated sample shows that the moves added nothing.
    ExpectSame(*read, Scan(text), name + " against the sample itself");
  }
  std::string error;
  // A file that cannot be opened gives an empty result, and the message must name the file.
  EXPECT_FALSE(ReadSlicerEstimate(dir.File("missing.gcode"), error));
  EXPECT_NE(error.find("missing.gcode"), std::string::npos);
}

// Whole numbers with the units d, h, m and s, largest first, each at most once and parted by
// spaces; spaces around the whole are allowed. So "1d 2h 3m 4s" is 86400 + 7200 + 180 + 4 = 93784.
// Anything else gives no value rather than a partial sum: "1h 2m 3s 4" is not 3723. "0s" is a real
// zero, distinct from the empty text.
TEST(slicer_estimate, durations_in_the_slicers_notation) {
  const std::vector<std::pair<const char*, std::optional<double>>> cases = {
      {"1d 2h 3m 4s", 93784}, {"9h 20m 42s", 33642}, {"2m 58s", 178}, {"2m 0s", 120},
      {"8s", 8},              {"0s", 0},             {" 3h 0m 0s ", 10800},
      {"", std::nullopt},     {"12", std::nullopt},  {"1h2m", std::nullopt}, {"3m 2h", std::nullopt},
      {"2h 2h", std::nullopt}, {"1.5h", std::nullopt}, {"-1s", std::nullopt}, {"2x", std::nullopt},
      {"1h 2m 3s 4", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(ParseSlicerDuration(text), seconds) << "'" << text << "'";
}

struct LinesCase {
  const char* what;
  std::string text;
  std::optional<double> seconds;
  // One entry per tool in tool order, as length in mm and then volume in cm3. An empty list means
  // that no filament may be reported.
  std::vector<FilamentUse> filament;
};

TEST(slicer_estimate, which_lines_count_and_which_win) {
  // Units are brought to mm and cm3: 1.5m becomes 1500 mm, and a VOLUME_USED of 3600 becomes 3.6
  // cm3. Where two lines give a time, rank decides and not position: the normal mode's 50m 0s
  // gives 3000 although 1h 0m 0s comes first. TIME:6666 yields to the last TIME_ELAPSED, 125.25,
  // when the filament is 0m, but stays when the filament is 3.2m.
  const std::vector<LinesCase> cases = {
      {"PrusaSlicer with two extruders",
       "; filament used [mm] = 144.79, 20.00\n; filament used [cm3] = 0.35, 0.05\n"
       "; estimated printing time (normal mode) = 1h 2m 3s\n",
       3723, {{144.79, 0.35}, {20.0, 0.05}}},
      {"the normal mode wins over the silent one, in either order",
       "; estimated printing time (silent mode) = 1h 0m 0s\n; estimated printing time (normal mode) = 50m 0s\n",
       3000, {}},
      {"the silent mode alone", "; estimated printing time (silent mode) = 20s\n", 20, {}},
      {"Slic3r with two extruders", "; filament used = 145.4mm (0.3cm3)\n; filament used = 10.0mm (0.1cm3)\n",
       std::nullopt, {{145.4, 0.3}, {10.0, 0.1}}},
      {"Cura with volumetric extrusion, two extruders", ";TIME:80\n;Filament used: 251.832mm3, 12mm3\n", 80,
       {{std::nullopt, 0.251832}, {std::nullopt, 0.012}}},
      {"Cura with two extruders and their volumes",
       ";TIME:600\n;Filament used: 1.5m, 0.25m\n;EXTRUDER_TRAIN.0.MATERIAL.VOLUME_USED:3600\n"
       ";EXTRUDER_TRAIN.1.MATERIAL.VOLUME_USED:600\n",
       600, {{1500.0, 3.6}, {250.0, 0.6}}},
      {"Cura's front end writes PRINT.TIME for Griffin printers", ";PRINT.TIME:270\n;TIME:5\n", 270, {}},
      {"CR LF line ends", "; estimated printing time (normal mode) = 5m 0s\r\n;Filament used: 2m\r\n", 300,
       {{2000.0, std::nullopt}}},
      {"a last line without a line end", "G1 X1\n;TIME:42", 42, {}},
      {"a comment after a move is not a slicer's line", "G1 X1 ;TIME:42\nG1 X2 ; filament used = 1mm\n",
       std::nullopt, {}},
      {"TIME_ELAPSED is not TIME", ";TIME_ELAPSED:12.5\n;TIME:40\n;TIME_ELAPSED:30\n", 40, {}},
      {"no number is no figure", ";TIME:nan\n;TIME:inf\n;TIME:-5\n;TIME:12abc\n", std::nullopt, {}},
      {"a malformed list is left out", "; filament used [mm] = 12, x\n", std::nullopt, {}},
      {"a line longer than any figure's is passed over",
       "; estimated printing time (normal mode) = " + std::string(300, ' ') + "1s\n",
       std::nullopt, {}},
      {"Cura's engine alone: its header is unfilled, its last TIME_ELAPSED is the time",
       ";FLAVOR:Marlin\n;TIME:6666\n;Filament used: 0m\nG1 X1\n;TIME_ELAPSED:20.5\nG1 X2\n;TIME_ELAPSED:125.25\n",
       125.25, {}},
      {"a real 6666 seconds is kept", ";TIME:6666\n;Filament used: 3.2m\n;TIME_ELAPSED:6600\n", 6666,
       {{3200.0, std::nullopt}}},
      {"nothing", "G28\nG1 X1 Y1\n", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const SlicerEstimate estimate = Scan(c.text);
    EXPECT_EQ(estimate.printSeconds, c.seconds) << c.what;
    // A piece may end anywhere, just before a ';' too.
    for (const std::size_t piece : {1, 2, 3, 5, 8}) ExpectSame(ScanInPieces(c.text, piece), estimate, c.what);
    ASSERT_EQ(estimate.filament.size(), c.filament.size()) << c.what;
    for (std::size_t i = 0; i < c.filament.size(); ++i) {
      EXPECT_EQ(estimate.filament[i].lengthMm.has_value(), c.filament[i].lengthMm.has_value()) << c.what;
      if (c.filament[i].lengthMm && estimate.filament[i].lengthMm) {
        // Near and not equal, because converting units may leave a rounding error in the last
        // digits.
        EXPECT_NEAR(*estimate.filament[i].lengthMm, *c.filament[i].lengthMm, 1e-9) << c.what;
      }
      EXPECT_EQ(estimate.filament[i].volumeCm3.has_value(), c.filament[i].volumeCm3.has_value()) << c.what;
      if (c.filament[i].volumeCm3 && estimate.filament[i].volumeCm3) {
        EXPECT_NEAR(*estimate.filament[i].volumeCm3, *c.filament[i].volumeCm3, 1e-9) << c.what;
      }
    }
  }
}

TEST(slicer_estimate, bytes_after_a_gap_start_in_the_middle_of_a_line) {
  SlicerEstimateScanner scanner;
  // The first piece holds one complete figure and then stops inside a move. Skip tells the scanner
  // that bytes are missing, so it must drop everything up to the next line feed.
  scanner.Feed("G1 X1\n;TIME:10\nG1 X2 Y");
  scanner.Skip();
  // This ';' begins the piece, not a line: it is the end of "G1 X5 ;TIME:99".
  scanner.Feed(";TIME:99\nG1 X3\n;TIME_ELAPSED:11\n");
  // Neither 99, from the cut line, nor 11, from a whole TIME_ELAPSED line after the gap, may
  // replace the 10 read before it.
  EXPECT_EQ(scanner.Result().printSeconds, 10);
  // A partial comment line before the gap does not join what follows it.
  SlicerEstimateScanner cut;
  cut.Feed("G1\n;TI");
  cut.Skip();
  cut.Feed("ME:77\n");
  // Joined across the gap, the two halves would read ";TIME:77" and give 77 seconds.
  EXPECT_FALSE(cut.Result().printSeconds);
}

// The installed slicers, run on a box: their own figures come back.
class slicer_estimate_real_slicers : public ::testing::Test {
 protected:
  // The shell's command -v exits with 0 only when it finds the program.
  static bool Have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
  }
  // An ASCII STL of a box of `size` mm.
  std::string Box(double size) {
    // Corners 0 to 3 go round the bottom and 4 to 7 lie above them in the same order.
    const double v[8][3] = {{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0},
                            {0, 0, size}, {size, 0, size}, {size, size, size}, {0, size, size}};
    // Two triangles for each of the six sides, as indices into v. Their corners run
    // counter-clockwise seen from outside; keep that order, as it is what tells the outside from
    // the inside when the normals are zero.
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::string stl = "solid box\n";
    for (const auto& face : faces) {
      stl += " facet normal 0 0 0\n  outer loop\n";
      for (const int corner : face)
        stl += "   vertex " + std::to_string(v[corner][0]) + " " + std::to_string(v[corner][1]) + " " +
               std::to_string(v[corner][2]) + "\n";
      stl += "  endloop\n endfacet\n";
    }
    WriteTextFile(dir.File("box.stl"), stl + "endsolid box\n");
    // Each call overwrites box.stl. The tests call Box while building the command line, so the
    // model exists before the slicer starts.
    return dir.File("box.stl");
  }
  static int Run(const std::string& command) { return std::system(command.c_str()); }
  TempDir dir;
};

// PrusaSlicer's estimate of a print of hours, beside the remaining minutes
// it writes for the printer's display at the start (M73 P0 R<minutes>).
TEST_F(slicer_estimate_real_slicers, prusaslicer_hours_match_its_own_remaining_time) {
  if (!Have("prusa-slicer")) GTEST_SKIP() << "prusa-slicer is not installed";
  const std::string job = dir.File("box.gcode");
  ASSERT_EQ(Run("prusa-slicer --export-gcode --gcode-flavor marlin2 --remaining-times --layer-height 0.3 "
                "--fill-density 15% -o '" + job + "' '" + Box(100) + "' >/dev/null 2>&1"),
            0);
  const std::string text = ReadTextFile(job);
  const auto m73 = text.find("M73 P0 R");
  ASSERT_NE(m73, std::string::npos);
  // "M73 P0 R" is 8 characters long, so atof starts at the minutes and stops at the first
  // character that is no part of a number.
  const double minutes = std::atof(text.c_str() + m73 + 8);
  std::string error;
  const auto estimate = ReadSlicerEstimate(job, error);
  ASSERT_TRUE(estimate && estimate->printSeconds) << error;
  // Makes sure that the hours part of the duration is really exercised.
  EXPECT_GT(*estimate->printSeconds, 3600) << "a box this size prints for hours";
  // The printer's display gets whole minutes, so the two may differ by up to one.
  EXPECT_NEAR(*estimate->printSeconds / 60.0, minutes, 1.0);
  ASSERT_EQ(estimate->filament.size(), 1u);
  EXPECT_NEAR(*estimate->filament[0].lengthMm, *jex::test::ReadSlicerFigures(text).filamentMm, 1e-6);
  EXPECT_TRUE(estimate->filament[0].volumeCm3);
}

// CuraEngine on its own leaves its header unfilled (";TIME:6666",
// ";Filament used: 0m") and reports the time in its log.
TEST_F(slicer_estimate_real_slicers, curaengine_alone_gives_the_time_its_log_reports) {
  const std::string definitions = "/usr/share/cura/resources/definitions";
  if (!Have("CuraEngine") || !jex::test::FileExists(definitions + "/creality_ender3.def.json"))
    GTEST_SKIP() << "CuraEngine or Cura's printer definitions are not installed";
  const std::string job = dir.File("box.gcode");
  const std::string log = dir.File("cura.log");
  ASSERT_EQ(Run("CURA_ENGINE_SEARCH_PATH=" + definitions + ":/usr/share/cura/resources/extruders CuraEngine slice -v -j " +
                definitions + "/creality_ender3.def.json -s layer_height=0.3 -s infill_sparse_density=10 -l '" +
                Box(20) + "' -o '" + job + "' >'" + log + "' 2>&1"),
            0);
  const std::string text = ReadTextFile(job);
  // With a filled header the time would come from ;TIME, and the fallback to TIME_ELAPSED would go
  // untested.
  ASSERT_NE(text.find(";TIME:6666\n"), std::string::npos) << "the engine filled its header: this test shows nothing";
  const std::string logText = ReadTextFile(log);
  const auto reported = logText.find("Print time (s): ");
  ASSERT_NE(reported, std::string::npos);
  // The label is 16 characters long, so the number starts right behind it.
  const double seconds = std::atof(logText.c_str() + reported + 16);
  std::string error;
  const auto estimate = ReadSlicerEstimate(job, error);
  ASSERT_TRUE(estimate && estimate->printSeconds) << error;
  EXPECT_NEAR(*estimate->printSeconds, seconds, 1.0);
  EXPECT_TRUE(estimate->filament.empty()) << "0m is the unfilled header's, not a figure";
}

}  // namespace
}  // namespace jexprint
#endif
