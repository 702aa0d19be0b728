// The job statistics on jobs that real slicers wrote (data/jobs/real/, made by
// scripts/slice-samples.sh): the header's figures agree with the slicer's own
// figures in the same file, before and after the coordinate flip that runs
// before the header is made. A new sample is a new file there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "gcode/coordinate_flip.h"
#include "gcode/gcode.h"
#include "gcode/job_statistics.h"
#include "support/slicer_figures.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using jex::test::ReadSlicerFigures;
using jex::test::RealSampleJobPath;
using jex::test::SlicerFigures;

struct Figures {
  int32_t layers = 1;
  double filament = 0.0;
};

Figures FileFigures(const std::string& path) {
  Figures f;
  const std::u16string wide = jex::test::U16(path);
  EXPECT_EQ(jex::getGCodeInfo(wide.c_str(), f.layers, f.filament), jex::Result::Ok);
  return f;
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) { return jex::test::RealSampleTestName(info.param); }

class real_jobs_statistics_test : public ::testing::TestWithParam<std::string> {};

TEST_P(real_jobs_statistics_test, header_figures_agree_with_the_slicers_own) {
  const std::string path = RealSampleJobPath(GetParam());
  const std::string text = jex::test::ReadTextFile(path);
  const SlicerFigures slicer = ReadSlicerFigures(text);
  ASSERT_TRUE(slicer.filamentMm.has_value()) << "the slicer's filament figure is missing from " << path;
  ASSERT_TRUE(slicer.layers.has_value()) << "the slicer's layer figure is missing from " << path;

  const Figures file = FileFigures(path);
  EXPECT_LE(std::fabs(file.filament - *slicer.filamentMm), 0.01 * *slicer.filamentMm)
      << "header " << file.filament << " mm, the slicer's " << *slicer.filamentMm << " mm";
  EXPECT_LE(std::abs(file.layers - *slicer.layers), 0.01 * *slicer.layers)
      << "header " << file.layers << " layers, the slicer's " << *slicer.layers;

  // The plain upload's scan over the job text in memory gives the same.
  jex::GCode buffer;
  buffer.append(text.c_str());
  int32_t mask = 0;
  Figures scanned;
  jex::scanGCodeInfo(buffer, mask, scanned.layers, scanned.filament);
  EXPECT_EQ(scanned.layers, file.layers);
  EXPECT_EQ(scanned.filament, file.filament);

  // The header is made from the rewritten job: turning X and Y (comments
  // included) and ending every line in CR LF must not change the figures.
  jex::test::TempDir dir;
  const std::string copy = dir.File(GetParam());
  jex::test::WriteTextFile(copy, text);
  ASSERT_EQ(jex::flipXY(1, 150, jex::test::U16(copy).c_str()), 0);
  const Figures flipped = FileFigures(copy);
  EXPECT_EQ(flipped.layers, file.layers);
  EXPECT_NEAR(flipped.filament, file.filament, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(samples, real_jobs_statistics_test, ::testing::ValuesIn(jex::test::RealSampleJobs()),
                         TestName);

}  // namespace
