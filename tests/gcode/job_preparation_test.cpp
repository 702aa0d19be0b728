// The fused preparation (the flip that learns the bounds and the statistics
// of the lines it writes, the removal only when the check asks for it) against
// the separate steps one by one, on the sample jobs, the real slicers' jobs and
// lines made to take the flip's less common paths.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gcode/coordinate_flip.h"
#include "gcode/gcode.h"
#include "gcode/job_preparation.h"
#include "gcode/job_statistics.h"
#include "gcode/prime_lines.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using jex::test::ReadTextFile;
using jex::test::TempDir;
using jex::test::U16;
using jex::test::WriteTextFile;

struct Steps {
  int32_t skipLine;
  int32_t width;
  std::vector<std::string> commands;
};

// The result of the steps run one by one, as PrintFile ran them before they
// were fused: the job file, the prime-line decision, and the statistics and
// text length read from the job file.
struct Outcome {
  std::string text;
  int32_t isAddSkirt = -1;
  jex::JobStatistics statistics;
  uint64_t textBytes = 0;
};

Outcome OneByOne(const std::string& path, const Steps& steps) {
  const std::u16string wide = U16(path);
  Outcome outcome;
  EXPECT_EQ(jex::flipXY(steps.skipLine, steps.width, wide.c_str()), 0);
  const std::vector<jex::PrimeLineSegment> segments = jex::toPrimeLineSegments(steps.commands);
  outcome.isAddSkirt = jex::checkAddSkirt(steps.skipLine, wide.c_str(), segments);
  if (outcome.isAddSkirt == 0) {
    EXPECT_EQ(jex::removePrimeLines(wide.c_str(), steps.commands), 0);
  }
  outcome.text = ReadTextFile(path);
  jex::GCode buffer;
  buffer.append(outcome.text.c_str());
  jex::scanGCodeInfo(buffer, outcome.statistics.extruderMask, outcome.statistics.totalLayers,
                     outcome.statistics.totalFilament);
  outcome.textBytes = std::strlen(outcome.text.c_str());
  return outcome;
}

Outcome Fused(const std::string& path, const Steps& steps) {
  const std::u16string wide = U16(path);
  jex::JobPreparation preparation(wide.c_str());
  preparation.flip(steps.skipLine, steps.width);
  Outcome outcome;
  outcome.isAddSkirt = preparation.checkAddSkirt(steps.skipLine, jex::toPrimeLineSegments(steps.commands));
  if (outcome.isAddSkirt == 0) preparation.removePrimeLines(steps.commands);
  jex::PreparedJob prepared = preparation.finish();
  EXPECT_TRUE(prepared.file.valid());
  EXPECT_TRUE(prepared.statistics.has_value());
  EXPECT_TRUE(prepared.textBytes.has_value());
  if (prepared.statistics) outcome.statistics = *prepared.statistics;
  if (prepared.textBytes) outcome.textBytes = *prepared.textBytes;
  // What the upload reads: the prepared file through its descriptor. (On
  // Windows others may open the file only once the preparation lets it go.)
  std::string sent;
  char block[65536];
  for (int64_t n; (n = prepared.file.Read(block, sizeof block)) > 0;) sent.append(block, static_cast<size_t>(n));
  prepared = jex::PreparedJob{};
  outcome.text = ReadTextFile(path);
  EXPECT_TRUE(sent == outcome.text) << "the descriptor does not read the job file as prepared";
  return outcome;
}

void ExpectSame(const std::string& job, const Steps& steps) {
  TempDir dir;
  WriteTextFile(dir.File("fused.gcode"), job);
  WriteTextFile(dir.File("stepped.gcode"), job);
  const Outcome fused = Fused(dir.File("fused.gcode"), steps);
  const Outcome stepped = OneByOne(dir.File("stepped.gcode"), steps);
  EXPECT_TRUE(fused.text == stepped.text) << "the job files differ";
  EXPECT_EQ(fused.isAddSkirt, stepped.isAddSkirt);
  EXPECT_EQ(fused.statistics.extruderMask, stepped.statistics.extruderMask);
  EXPECT_EQ(fused.statistics.totalLayers, stepped.statistics.totalLayers);
  EXPECT_EQ(std::bit_cast<uint64_t>(fused.statistics.totalFilament),
            std::bit_cast<uint64_t>(stepped.statistics.totalFilament))
      << fused.statistics.totalFilament << " vs " << stepped.statistics.totalFilament;
  EXPECT_EQ(fused.textBytes, stepped.textBytes);
  // Nothing but the job stays in its folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

const std::vector<std::string> kPrimeLine = {"G1 X-60 Y-70 F3000", "G1 X60 Y-70 E10 F900"};
// A stroke across the middle of the bed, which every sample's box crosses.
const std::vector<std::string> kCrossingStroke = {"G1 X0 Y100", "G1 X300 Y100"};

TEST(job_preparation_test, sample_and_real_jobs_give_what_the_steps_give) {
  std::vector<std::filesystem::path> jobs;
  for (const char* folder : {"/data/jobs", "/data/jobs/real"})
    for (const auto& entry : std::filesystem::directory_iterator(std::string(JEX_SOURCE_DIR) + folder))
      if (entry.path().extension() == ".gcode") jobs.push_back(entry.path());
  ASSERT_GE(jobs.size(), 8u);
  const Steps cases[] = {{30, 140, kPrimeLine}, {30, 200, kCrossingStroke}, {5, 250, kCrossingStroke}, {0, 150, {}}};
  for (const auto& job : jobs) {
    for (const Steps& steps : cases) {
      SCOPED_TRACE(job.filename().string() + " skipLine " + std::to_string(steps.skipLine));
      ExpectSame(ReadTextFile(job.string()), steps);
    }
  }
}

// Lines for the flip's paths besides "G1 X.. Y.. E..": the bounds read from
// the written line, the statistics of lines the flip lengthens past 259
// bytes, zero bytes, numbers in other forms, relative moves and arcs.
TEST(job_preparation_test, lines_off_the_common_path_give_what_the_steps_give) {
  const std::string padding(240, ';');
  const std::string lines[] = {
      "G1 X10 Y20 E1.5",                  // Y value at the end: no blank after it
      "G1 X10 Y20 E-1 ",                  // a retraction
      "G1 X1e2 Y3 E2 ",                   // an exponent
      "G1 X12345678 Y1 E3 ",              // more digits than the inline reading takes
      "G1 X1 Y2Y3 E4 ",                   // glued words
      "Y5 X10 Y5 E1 ",                    // a Y before the X
      "GY X10 Y20 E1 ",                   // a Y in the first three bytes
      "G1X10 Y20 E1 ",                    // the X not fourth
      "G1 X10\tY20 E1 ",                  // a tab
      "G1 X-0.00001 Y0.00001 E1 ",        // negative zero
      "G1 X1e39 Y1 E1 ",                  // beyond float: left alone
      "G1 X99999.99995 Y0.5 E1 ",         // rounding at the fourth decimal
      "G1 X1 Y1 E" + std::string(250, '1') + " ",   // a line the flip makes longer than 259 bytes
      "G1 X1 Y1 E1 " + padding,                     // likewise, and longer than the bounds read
      std::string("G1 X5 Y5 E\0 9 ", 14),           // a zero byte
      "G1 X7 Y7 E100 ",
      "G1 X4 Y4 E170 \rG92 E0\rG1 E3",  // CRs inside a line end pieces of it for the statistics
      ";(layer 3)",
      "T1",
      "G92 E0",
      "M83",
      "G1 X5 Y5 E2 ",
      "G91",                              // relative positioning: distances, not points of the box
      "G1 X500 Y500 E1 ",
      "G2 X-5 Y5 I-2.5 J2.5 E1 ",
      "G90 ; absolute again",
      "G2 X30 Y40 I1E-3 J2 E1 ",          // "E-" in an offset's old text only
      "G3 X60 Y70 I-5 J5 E1 ",            // an arc: its end point counts
  };
  // With the framework's layer comment, and without it (a slicer's job,
  // where resets and relative moves count).
  for (const bool framework : {true, false}) {
    std::string job;
    for (int repeat = 0; repeat < 3; ++repeat)
      for (const std::string& line : lines)
        if (framework || line.rfind(";(layer", 0) != 0) job += line + (repeat == 1 ? "\r\n" : "\n");
    job += "G1 X3 Y4 E5 ";  // a last line without a line end
    for (const Steps& steps : {Steps{1, 200, {"G1 X7 Y7", "G1 X5 Y5"}}, Steps{3, 180, {"G1 X0 Y100", "G1 X300 Y100"}},
                               Steps{0, 200, {}}}) {
      SCOPED_TRACE(std::string(framework ? "framework" : "slicer") + " skipLine " + std::to_string(steps.skipLine));
      ExpectSame(job, steps);
      ExpectSame(job.substr(job.find('\0') + 1), steps);  // the same without the first zero byte
    }
  }
}

// A scratch file that cannot be made leaves the later steps working on the
// job as it was, as they did one by one.
TEST(job_preparation_test, failed_rewrites_fall_back_to_the_job_as_it_was) {
  const std::string job = "G28\nG1 X10 Y20 E1 \nG1 X0 Y100 F300\nG1 X300 Y100 E2 \n;(layer 1)\nG1 X50 Y60 E3 \n";
  TempDir dir;
  WriteTextFile(dir.File("job.gcode"), job);
  const std::u16string wide = U16(dir.File("job.gcode"));
  jex::PreparedJob prepared;
  {
    jex::test::FaultyFiles files;
    files.failOpenFor = u"temp.bin";
    jex::JobPreparation preparation(wide.c_str());
    preparation.flip(1, 200);
    EXPECT_EQ(preparation.checkAddSkirt(1, jex::toPrimeLineSegments({"G1 X0 Y100", "G1 X300 Y100"})), 0);
    preparation.removePrimeLines({"G1 X0 Y100", "G1 X300 Y100"});
    prepared = preparation.finish();
  }
  ASSERT_TRUE(prepared.file.valid());
  // The figures are not known, so the upload reads them from the file.
  EXPECT_FALSE(prepared.statistics.has_value());
  char first[4] = {};
  EXPECT_EQ(prepared.file.Read(first, 3), 3);
  EXPECT_STREQ(first, "G28");
  prepared = jex::PreparedJob{};
  EXPECT_EQ(ReadTextFile(dir.File("job.gcode")), job);
}

}  // namespace
