// The real slicers' jobs in data/jobs/real read as their slicers wrote them:
// the material, the first temperatures, the extruders and the extent of the
// moves, checked against the settings each slicer lists in its own comments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "preflight_check.h"
#include "preflight_job.h"
#include "support/slicer_figures.h"
#include "support/temp_dir.h"

namespace jexprint::test {
namespace {

// A setting PrusaSlicer and Slic3r list at the end of a job: "; key = value".
std::optional<std::string> ListedSetting(const std::string& text, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("\n; " + key + " = ([^\r\n]*)"))) return std::nullopt;
  return match[1].str();
}

// Cura's header figure ";MINX:64.211".
double CuraHeader(const std::string& text, const std::string& key) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(text, match, std::regex(";" + key + ":([-0-9.]+)"))) << key;
  return std::atof(match[1].str().c_str());
}

struct Sample {
  const char* file;
  const char* generator;
  // Cura writes its temperatures only as commands of its start code.
  std::optional<double> curaNozzle, curaBed;
  // Points the start or end code moves to, which the extent must reach.
  std::optional<double> minX, maxX, minY, maxY;
};

const Sample kSamples[] = {
    // "G1 X0 Y150 ;Present print" in the end code, the prime line at X5 Y20.
    {"cura-nut-relative.gcode", "Cura_SteamEngine 4.13.0", 215, 60, 0.0, std::nullopt, 20.0, 150.0},
    // The Ender-3 start code draws its prime lines from Y20 to Y200.
    {"cura-ring-absolute.gcode", "Cura_SteamEngine 4.13.0", 215, 60, 0.0, std::nullopt, 20.0, 200.0},
    // The Ender-5 start code's prime lines reach Y200; "G1 X0 Y0 ;Present print" at the end.
    {"cura-nut-limits.gcode", "Cura_SteamEngine 4.13.0", 215, 60, 0.0, std::nullopt, 0.0, 200.0},
    {"cura-ring-volumetric.gcode", "Cura_SteamEngine 4.13.0", 215, 60, 0.0, std::nullopt, 0.0, 200.0},
    // The start code's prime line: "G1 X10 Y3", "G1 X60 Y3 E8".
    {"prusaslicer-bracket-absolute.gcode", "PrusaSlicer 2.5.0", {}, {}, 10.0, std::nullopt, 3.0, std::nullopt},
    {"prusaslicer-bracket-limits.gcode", "PrusaSlicer 2.5.0", {}, {}, {}, {}, {}, {}},
    {"prusaslicer-nut-volumetric.gcode", "PrusaSlicer 2.5.0", {}, {}, {}, {}, {}, {}},
    {"prusaslicer-ring-arcs.gcode", "PrusaSlicer 2.9.2", {}, {}, {}, {}, {}, {}},
    {"prusaslicer-ring-relative.gcode", "PrusaSlicer 2.5.0", {}, {}, {}, {}, {}, {}},
    {"slic3r-bracket-relative.gcode", "Slic3r 1.3.0", {}, {}, {}, {}, {}, {}},
    {"slic3r-nut-absolute.gcode", "Slic3r 1.3.0", {}, {}, {}, {}, {}, {}},
    {"slic3r-sequential-objects.gcode", "Slic3r 1.3.0", {}, {}, {}, {}, {}, {}},
};

TEST(preflight_real_jobs, read_as_the_slicer_wrote_them) {
  ASSERT_EQ(jex::test::RealSampleJobs().size(), std::size(kSamples)) << "a sample was added or removed";
  for (const Sample& sample : kSamples) {
    const std::string path = jex::test::RealSampleJobPath(sample.file);
    const std::string text = jex::test::ReadTextFile(path);
    const auto needs = ReadJobNeeds(path);
    ASSERT_TRUE(needs) << sample.file;
    EXPECT_EQ(needs->generator, sample.generator) << sample.file;
    // One extruder, never changed.
    ASSERT_EQ(needs->tools.size(), 1u) << sample.file;
    const ToolNeeds& tool = needs->tools[0];
    EXPECT_EQ(tool.tool, 0) << sample.file;

    if (sample.curaNozzle) {
      // Cura's Marlin flavour names no material at all.
      EXPECT_TRUE(needs->materials.empty()) << sample.file;
      EXPECT_FALSE(tool.material) << sample.file;
      EXPECT_EQ(tool.nozzleTemperature, sample.curaNozzle) << sample.file;
      EXPECT_EQ(needs->bedTemperature, sample.curaBed) << sample.file;
      // The part's bounding box from Cura's header lies within the moves.
      ASSERT_TRUE(needs->extent) << sample.file;
      EXPECT_LE(needs->extent->minX, CuraHeader(text, "MINX")) << sample.file;
      EXPECT_LE(needs->extent->minY, CuraHeader(text, "MINY")) << sample.file;
      EXPECT_DOUBLE_EQ(needs->extent->maxX, CuraHeader(text, "MAXX")) << sample.file;
      EXPECT_GE(needs->extent->maxY, CuraHeader(text, "MAXY")) << sample.file;
    } else {
      // PrusaSlicer names the material; Slic3r 1.3 has no such setting.
      EXPECT_EQ(tool.material, ListedSetting(text, "filament_type")) << sample.file;
      const auto first = ListedSetting(text, "first_layer_temperature");
      ASSERT_TRUE(first) << sample.file;
      EXPECT_EQ(tool.nozzleTemperature, std::atof(first->c_str())) << sample.file;
      // A first-layer bed temperature of 0 writes no bed heating at all.
      EXPECT_EQ(ListedSetting(text, "first_layer_bed_temperature"), "0") << sample.file;
      EXPECT_FALSE(needs->bedTemperature) << sample.file;
      // Within the bed the slicer was given ("0x0,150x0,150x150,0x150").
      const auto shape = ListedSetting(text, "bed_shape");
      ASSERT_TRUE(shape) << sample.file;
      const double bed = std::atof(shape->substr(shape->find(',') + 1).c_str());
      ASSERT_TRUE(needs->extent) << sample.file;
      EXPECT_GE(needs->extent->minX, 0) << sample.file;
      EXPECT_GE(needs->extent->minY, 0) << sample.file;
      EXPECT_LE(needs->extent->maxX, bed) << sample.file;
      EXPECT_LE(needs->extent->maxY, bed) << sample.file;
    }
    const auto reaches = [&](const std::optional<double>& point, double bound, const char* what) {
      if (!point) return;
      EXPECT_DOUBLE_EQ(bound, *point) << sample.file << " " << what;
    };
    reaches(sample.minX, needs->extent->minX, "minX");
    reaches(sample.maxX, needs->extent->maxX, "maxX");
    reaches(sample.minY, needs->extent->minY, "minY");
    reaches(sample.maxY, needs->extent->maxY, "maxY");
  }
}

// The arc-fitted ring reaches as far as the same ring sliced without arcs:
// an arc's ends alone fall 1.4 mm short of its perimeter.
TEST(preflight_real_jobs, arcs_reach_as_far_as_the_lines_they_replace) {
  const auto arcs = ReadJobNeeds(jex::test::RealSampleJobPath("prusaslicer-ring-arcs.gcode"));
  const auto lines = ReadJobNeeds(jex::test::RealSampleJobPath("prusaslicer-ring-relative.gcode"));
  ASSERT_TRUE(arcs && arcs->extent && lines && lines->extent);
  EXPECT_NEAR(arcs->extent->minX, lines->extent->minX, 0.5);
  EXPECT_NEAR(arcs->extent->maxX, lines->extent->maxX, 0.5);
  EXPECT_NEAR(arcs->extent->minY, lines->extent->minY, 0.5);
  EXPECT_NEAR(arcs->extent->maxY, lines->extent->maxY, 0.5);
}

// On a PLA printer with the 150 mm bed they were sliced for, every sample
// passes but those with Cura's Creality start codes (Ender-3, Ender-5), whose
// prime lines reach Y 200.
TEST(preflight_real_jobs, pass_on_the_printer_they_were_sliced_for) {
  PrinterFacts printer;
  printer.capabilitiesRead = true;
  printer.extruders = 1;
  printer.bedWidth = 150;
  CartridgeFacts pla;
  pla.reported = true;
  pla.loaded = true;
  pla.material = "PLA";
  pla.materialType = "#psk3d:PLA";
  pla.nozzleTemperature = 190;
  pla.bedTemperature = 45;
  printer.cartridges = {pla};
  for (const std::string& sample : jex::test::RealSampleJobs()) {
    const auto needs = ReadJobNeeds(jex::test::RealSampleJobPath(sample));
    ASSERT_TRUE(needs) << sample;
    const PreflightResult result = CheckPreflight(*needs, printer);
    if (sample == "cura-ring-absolute.gcode") {
      ASSERT_TRUE(result.refused()) << sample;
      EXPECT_EQ(result.findings.back().text,
                "the job is 180.0 mm deep (Y from 20.0 to 200.0 mm); the printer's bed is 150 mm wide");
    } else if (sample == "cura-nut-limits.gcode" || sample == "cura-ring-volumetric.gcode") {
      ASSERT_TRUE(result.refused()) << sample;
      EXPECT_EQ(result.findings.back().text,
                "the job is 200.0 mm deep (Y from 0.0 to 200.0 mm); the printer's bed is 150 mm wide");
    } else {
      EXPECT_FALSE(result.refused()) << sample << ": " << (result.findings.empty() ? "" : result.findings[0].text);
    }
  }
}

}  // namespace
}  // namespace jexprint::test
