/*
 * Checks when a priming stroke stays clear of the area a G-code model covers, and how priming
 * commands are cut out of a job file. The geometry is tested alone first, then the scan that reads
 * the bounds from a file, then the check that takes a job and its strokes together, and last the
 * removal with its failures. Most tests walk a table whose case name is traced, so a failure says
 * which row broke. Tests that need a job write it into a temporary directory of their own and
 * share no state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gcode/model_bounds.h"
#include "gcode/prime_lines.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using jex::ModelBounds;
using jex::PrimeLineSegment;
using jex::test::ReadTextFile;
using jex::test::TempDir;
using jex::test::U16;
using jex::test::WriteTextFile;

// Takes two corners, low one first, and reorders them for ModelBounds, which lists each maximum
// before its minimum: maxX, minX, maxY, minY.
ModelBounds Box(double x0, double y0, double x1, double y1) { return ModelBounds{x1, x0, y1, y0}; }

TEST(prime_lines_test, stroke_against_box) {
  struct Case {
    const char* name;
    PrimeLineSegment stroke;
    ModelBounds box;
    // 1 when the stroke clears the box, 0 when they meet; a shared edge or a single shared point
    // counts as meeting.
    int32_t isAddSkirt;
  };
  // Comparing extents or the infinite line alone would fail here. The stroke from (20, 110) to
  // (-10, 80) has both ends outside the box, yet on y = x + 90 it passes (0, 90) on the left edge.
  // The line through (200, 100) and (300, 120) would reach the box at (150, 90), but the stroke
  // starts at x = 200 and clears it.
  const Case cases[] = {
      {"below the box", {10, 5, 190, 5}, Box(50, 50, 150, 150), 1},
      {"crosses the box", {10, 5, 190, 5}, Box(50, 2, 150, 150), 0},
      {"line through the box, stroke to its right", {200, 100, 300, 120}, Box(50, 50, 150, 150), 1},
      {"cuts the corner", {20, 110, -10, 80}, Box(0, 0, 100, 100), 0},
      {"cuts the corner, ends swapped", {-10, 80, 20, 110}, Box(0, 0, 100, 100), 0},
      {"touches the edge", {10, 50, 190, 50}, Box(50, 50, 150, 150), 0},
      {"above the box", {10, 160, 190, 160}, Box(50, 50, 150, 150), 1},
      {"left of the box, vertical", {10, 0, 10, 200}, Box(50, 50, 150, 150), 1},
      {"inside the box", {60, 60, 70, 70}, Box(50, 50, 150, 150), 0},
      {"box given with min above max", {10, 5, 190, 5}, ModelBounds{50, 150, 2, 150}, 0},
      {"one-point box on the stroke", {0, 0, 100, 100}, Box(50, 50, 50, 50), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jex::strokeClearsBox(c.stroke, c.box), c.isAddSkirt);
  }
}

// The member order matters: path is built from dir and wide from path, and the constructor body
// writes the file only once all three exist.
struct JobFile {
  TempDir dir;
  std::string path = dir.File("job.gcode");
  std::u16string wide = U16(path);
  explicit JobFile(const std::string& text) { WriteTextFile(path, text); }
  std::string text() const { return ReadTextFile(path); }
};

TEST(prime_lines_test, model_bounds_cases) {
  struct Case {
    const char* name;
    int32_t skipLine;
    std::string text;
    bool found;
    ModelBounds want;
  };
  // The move itself must not count either: X500 would otherwise show up in the expected bounds.
  const std::string longMove = "G1 X500 Y500 " + std::string(190, ';') + "\r\n";  // 203 characters
  const Case cases[] = {
      {"moves widen the box", 1, "G1 X50 Y60 E1\r\nG0 X10.5 Y-2 F9\r\nG1 X150 Y150 E2\r\n", true, {150, 10.5, 150, -2}},
      {"Y at the end of the line", 1, "G1 X50 Y60 E1\nG1 X500 Y500\n", true, {50, 50, 60, 60}},
      {"retraction", 1, "G1 X50 Y60 E1\nG1 X500 Y500 E-1\n", true, {50, 50, 60, 60}},
      {"fourth character not X", 1, "G1 X50 Y60 E1\nG1  X500 Y500 E1\nM117 X900 Y900 \n", true, {50, 50, 60, 60}},
      {"before the skip line", 3, "G1 X500 Y500 E1\nG1 X-9 Y-9 E1\nG1 X50 Y60 E1\n", true, {50, 50, 60, 60}},
      {"no Y", 1, "G1 X5 E1\nG1 X50 Y60 E1\n", true, {50, 50, 60, 60}},
      {"unreadable values", 1, "G1 X50 Y60 E1\nG1 Xa Y500 E1\nG1 X500 Y; E1\n", true, {50, 50, 60, 60}},
      {"a long line ends the scan", 1, "G1 X50 Y60 E1\n" + longMove + "G1 X900 Y900 E1\n", true, {50, 50, 60, 60}},
      {"relative moves are distances, not points", 1,
       "G1 X50 Y60 E1\nG91\nG1 X500 Y500 E1\nG1 X-900 Y-900 E1\nG90\nG1 X70 Y80 E1\n", true, {70, 50, 80, 60}},
      {"G91 before the skip line counts", 3, "G91\nG1 X1 Y1 E1\nG1 X500 Y500 E1\nG90\nG1 X50 Y60 E1\n", true,
       {50, 50, 60, 60}},
      {"an arc's end point counts", 1, "G1 X50 Y60 E1\nG2 X70 Y80 I10 J10 E1\nG3 X-9 Y-9 R5 E1\n", true,
       {70, -9, 80, -9}},
      {"no line counts", 1, "G28\nM104 S200\n", false, {}},
      {"empty job", 1, "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFile job(c.text);
    // Starts from values no case expects, so bounds left untouched would fail even where no move
    // is found.
    ModelBounds b{1, 2, 3, 4};
    EXPECT_EQ(jex::getModelBounds(c.skipLine, job.wide.c_str(), b), c.found);
    EXPECT_EQ(b.maxX, c.want.maxX);
    EXPECT_EQ(b.minX, c.want.minX);
    EXPECT_EQ(b.maxY, c.want.maxY);
    EXPECT_EQ(b.minY, c.want.minY);
  }
  TempDir dir;
  std::u16string missing = U16(dir.File("none"));
  ModelBounds b;
  EXPECT_FALSE(jex::getModelBounds(1, missing.c_str(), b));
}

TEST(prime_lines_test, check_add_skirt_on_a_job) {
  const std::string model = "G28\nG1 X50 Y2 E1 \nG1 X150 Y150 E2 \n";
  const std::vector<PrimeLineSegment> stroke = {{10, 5, 190, 5}};
  JobFile crossing(model);
  EXPECT_EQ(jex::checkAddSkirt(1, crossing.wide.c_str(), stroke), 0);
  // Skipping the low move leaves a one-point box above the stroke.
  EXPECT_EQ(jex::checkAddSkirt(3, crossing.wide.c_str(), stroke), 1);
  // Without strokes the answer is 0, although nothing crosses the model.
  EXPECT_EQ(jex::checkAddSkirt(1, crossing.wide.c_str(), {}), 0);
  // No move to compare with: nothing the stroke could cross.
  JobFile empty("G28\n");
  EXPECT_EQ(jex::checkAddSkirt(1, empty.wide.c_str(), stroke), 1);
  TempDir dir;
  std::u16string missing = U16(dir.File("none"));
  // A job that can't be opened is answered like one without moves.
  EXPECT_EQ(jex::checkAddSkirt(1, missing.c_str(), stroke), 1);
}

TEST(prime_lines_test, remove_prime_lines_cases) {
  const std::string job = "G28\nG1 X10 Y5 F3000\nG1 X190 Y5 E15\nG1 X10 Y5 F3000\nG1 X50 Y50\n";
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::string want;
  };
  const Case cases[] = {
      {"two commands, two lines", {"G1 X10 Y5", "G1 X190 Y5"}, "G28\r\nG1 X10 Y5 F3000\r\nG1 X50 Y50\r\n"},
      {"one command removes one line", {"G1 X10 Y5"},
       "G28\r\nG1 X190 Y5 E15\r\nG1 X10 Y5 F3000\r\nG1 X50 Y50\r\n"},
      {"only the first matches", {"G1 X10 Y5", "G1 X10 Y5"}, "G28\r\nG1 X190 Y5 E15\r\nG1 X50 Y50\r\n"},
      {"empty commands match nothing", {"", ""},
       "G28\r\nG1 X10 Y5 F3000\r\nG1 X190 Y5 E15\r\nG1 X10 Y5 F3000\r\nG1 X50 Y50\r\n"},
      {"an empty command is not counted", {"G1 X190 Y5", ""},
       "G28\r\nG1 X10 Y5 F3000\r\nG1 X10 Y5 F3000\r\nG1 X50 Y50\r\n"},
      {"no match", {"G1 X999"}, "G28\r\nG1 X10 Y5 F3000\r\nG1 X190 Y5 E15\r\nG1 X10 Y5 F3000\r\nG1 X50 Y50\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFile file(job);
    // 0 means the rewrite succeeded, not that a line was removed: the case without a match returns
    // it too.
    EXPECT_EQ(jex::removePrimeLines(file.wide.c_str(), c.commands), 0);
    EXPECT_EQ(file.text(), c.want);
  }
}

TEST(prime_lines_test, remove_prime_lines_failures) {
  TempDir dir;
  std::u16string missing = U16(dir.File("none.gcode"));
  EXPECT_EQ(jex::removePrimeLines(missing.c_str(), {"G1 X1"}), -1);
  EXPECT_FALSE(jex::test::FileExists(dir.File("temp.bin")));  // nothing else happens

  const std::string original = "G1 X10 Y5\nG1 X50 Y50\n";
  JobFile job(original);
  {
    // The inner block ends the life of files before the job is read back.
    jex::test::FaultyFiles files;
    files.failWriteFor = u"temp.bin";
    EXPECT_EQ(jex::removePrimeLines(job.wide.c_str(), {"G1 X10"}), -1);
  }
  // A rewritten job would have CR LF line ends, so this comparison notices even a rewrite that
  // removed nothing.
  EXPECT_EQ(job.text(), original);
  {
    jex::test::FaultyFiles files;
    // Here the scratch file can be written, but putting it in the job's place fails.
    files.failMove = true;
    EXPECT_EQ(jex::removePrimeLines(job.wide.c_str(), {"G1 X10"}), -1);
  }
  EXPECT_EQ(job.text(), original);
  // After both failures the job must be the only entry in its directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(job.dir.path()), {}), 1) << "a scratch file stays behind";
}

}  // namespace
