// What the pre-flight check reads of a job: the slicer's material, the first
// temperatures, the extruders used, read in blocks of any size.
#include <gtest/gtest.h>

#include <string>

#include "preflight_job.h"
#include "support/temp_dir.h"

namespace jexprint::test {
namespace {

// Feeds the text in pieces of `block` bytes, the last one shorter: 20 bytes with block 7 go in as
// 7, 7 and 6. An empty text never reaches Feed, only Finish. The block must not be 0, or `at`
// would never advance.
JobNeeds NeedsOf(const std::string& text, size_t block = 1 << 20) {
  JobNeedsReader reader;
  for (size_t at = 0; at < text.size(); at += block) reader.Feed(text.data() + at, std::min(block, text.size() - at));
  return reader.Finish();
}

// Keeps the order of needs.tools, so comparing the result checks the order and catches duplicates
// as well as missing tools.
std::vector<int> ToolNumbers(const JobNeeds& needs) {
  std::vector<int> tools;
  for (const ToolNeeds& tool : needs.tools) tools.push_back(tool.tool);
  return tools;
}

TEST(preflight_job, materials_from_the_slicers_comments) {
  struct Case {
    const char* name;
    std::string job;
    std::vector<std::string> materials;
    std::optional<std::string> t0;
  };
  // An empty list entry stays in `materials` so that later entries keep their extruder's position,
  // while t0 has no value for it. Names are held to 64 bytes: 63 letters and the two-byte
  // character after them make 65, and cutting at 64 would leave half a character, so 63 remain.
  // The escape byte turns into one "?", and the rest of its sequence stays as plain text.
  const Case cases[] = {
      {"PrusaSlicer, at the end", "G1 X1 Y1 E1\n; filament_type = PETG\n", {"PETG"}, "PETG"},
      {"one per extruder", "; filament_type = PLA;PETG\n", {"PLA", "PETG"}, "PLA"},
      {"blanks and CR", ";filament_type=  PLA+ \r\n", {"PLA+"}, "PLA+"},
      {"the first list counts", "; filament_type = ABS\n; filament_type = PLA\n", {"ABS"}, "ABS"},
      {"an empty first value", "; filament_type = ;PLA\nG1 X1 E1\n", {"", "PLA"}, std::nullopt},
      {"Cura's UltiGCode ;MATERIAL: is a volume", ";FLAVOR:UltiGCode\n;MATERIAL:1234\n;MATERIAL2:0\n", {},
       std::nullopt},
      {"another setting that mentions it", "; filament_type_extra = PLA\n; my filament_type = ABS\n", {},
       std::nullopt},
      {"not in the code part", "M117 filament_type = PLA\n", {}, std::nullopt},
      // What goes onto a terminal carries no control characters, and no name
      // runs on for ever.
      {"control characters", "; filament_type = PL\x1b[2JA\n", {"PL?[2JA"}, "PL?[2JA"},
      {"a name without end", "; filament_type = " + std::string(500, 'P') + "\n", {std::string(64, 'P')},
       std::string(64, 'P')},
      {"cut before a character, not inside it", "; filament_type = " + std::string(63, 'P') + "\xC3\xA9\n",
       {std::string(63, 'P')}, std::string(63, 'P')},
  };
  for (const Case& c : cases) {
    const JobNeeds needs = NeedsOf(c.job);
    EXPECT_EQ(needs.materials, c.materials) << c.name;
    // Stops here because front() on an empty vector is undefined. It also holds the rule that jobs
    // without a single move, such as a lone comment, still list a tool.
    ASSERT_FALSE(needs.tools.empty()) << c.name;
    EXPECT_EQ(needs.tools.front().material, c.t0) << c.name;
  }
  // Cura's Griffin header names a material profile, never a type.
  const JobNeeds griffin = NeedsOf(
      ";START_OF_HEADER\n;FLAVOR:Griffin\n;GENERATOR.NAME:Cura_SteamEngine\n;GENERATOR.VERSION:4.13.0\n"
      ";EXTRUDER_TRAIN.0.INITIAL_TEMPERATURE:215\n;EXTRUDER_TRAIN.0.MATERIAL.VOLUME_USED:2911\n"
      ";EXTRUDER_TRAIN.0.MATERIAL.GUID:506c9f0d-e3aa-4bd4-b2d2-23e2425b1aa9\n;END_OF_HEADER\n");
  EXPECT_TRUE(griffin.materials.empty());
  // The GUID is kept apart from `materials`, so a profile id can't be mistaken for a type such as
  // PLA. The generator is joined from two header lines, name and version, with a blank between.
  EXPECT_EQ(griffin.materialProfile, "506c9f0d-e3aa-4bd4-b2d2-23e2425b1aa9");
  EXPECT_EQ(griffin.generator, "Cura_SteamEngine 4.13.0");
}

TEST(preflight_job, first_temperatures_are_those_it_prints_at) {
  struct Case {
    const char* name;
    std::string job;
    std::optional<double> nozzle;
    int64_t nozzleLine;
    std::optional<double> bed;
  };
  const Case cases[] = {
      {"set and wait", "M140 S60\nM104 S210\nM190 S60\nM109 S210\nG1 X1 Y1 E1\n", 210, 4, 60},
      {"preheat for probing, then the printing temperature",
       "M104 S160\nG28\nG29\nM109 S215\nG1 X1 Y1 E2\nM104 S205\n", 215, 4, std::nullopt},
      {"a wait for probing, then the printing temperature", "M109 R170\nG29\nM104 S215\nM109 S215\nG1 X1 Y1 E1\n",
       215, 4, std::nullopt},
      {"M109 R", "M109 R200\nG1 X1 E1\n", 200, 1, std::nullopt},
      {"M190 R", "M190 R55\nG1 X1 E1\n", std::nullopt, 0, 55},
      {"only turned off at the end", "G1 X1 Y1 E1\nM104 S0\nM140 S0\n", std::nullopt, 0, std::nullopt},
      {"set after the first extrusion", "G1 X1 E1\nM104 S200\nM140 S50\n", 200, 2, 50},
      {"a retraction is no extrusion", "M104 S150\nG1 E-2\nM104 S200\nG1 X1 E1\n", 200, 3, std::nullopt},
      {"relative extrusion", "M83\nM104 S150\nG1 E-1\nG1 E1\nM104 S200\nG1 X1 E1\n", 150, 2, std::nullopt},
      {"G92 E0 resets the count", "M104 S150\nG1 E5\nG92 E0\nM104 S200\nG1 X1 E1\n", 150, 1, std::nullopt},
      {"a tool word beyond any extruder", "M104 T1e21 S250\nM104 S200\nG1 X1 E1\n", 200, 2, std::nullopt},
      {"not a number", "M104 Snan\nM104 S1e999\nM104 S200\nG1 X1 E1\n", 200, 3, std::nullopt},
      {"comments do not heat", "; M104 S300\nM104 S200 ; M104 S250\nG1 X1 E1\n", 200, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    const JobNeeds needs = NeedsOf(c.job);
    // One entry also shows that the huge T word added no tool of its own; the index 0 below relies
    // on it.
    ASSERT_EQ(needs.tools.size(), 1u) << c.name;
    EXPECT_EQ(needs.tools[0].nozzleTemperature, c.nozzle) << c.name;
    EXPECT_EQ(needs.tools[0].nozzleTemperatureLine, c.nozzleLine) << c.name;
    EXPECT_EQ(needs.bedTemperature, c.bed) << c.name;
  }
}

TEST(preflight_job, extruders_are_the_tools_it_selects_or_extrudes_with) {
  struct Case {
    const char* name;
    std::string job;
    std::vector<int> tools;
  };
  // Extruding before any T command counts for tool 0, but a job that selects T1 first doesn't list
  // tool 0. Selecting T0 again adds no second entry. A T word inside M104 sets a temperature
  // without making that tool a used one.
  const Case cases[] = {
      {"no tool change", "G1 X1 Y1 E1\n", {0}},
      {"nothing at all", "; empty\n", {0}},
      {"T0 and T1", "T0\nG1 X1 E1\nT1\nG1 X2 E2\nT0\n", {0, 1}},
      {"only T1", "T1\nG1 X1 E1\n", {1}},
      {"T0 implied before T1", "G1 X1 E1\nT1\nG1 X2 E2\n", {0, 1}},
      {"a tool in a comment", "G1 X1 E1 ; T1\n; T2\n", {0}},
      {"a tool word of another command", "M104 T1 S200\nM117 T1\nG1 X1 E1\n", {0}},
      {"an MMU's own tool letters", "Tx\nTc\nT?\nG1 X1 E1\n", {0}},
      {"a tool no printer has", "T9999\nG1 X1 E1\n", {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ToolNumbers(NeedsOf(c.job)), c.tools) << c.name;

  // Each tool's temperature is its own: set with T, or for the tool active.
  const JobNeeds two = NeedsOf("M104 S200\nM104 T1 S240\nT0\nG1 X1 E1\nT1\nM109 S230\nG1 X2 E2\n");
  ASSERT_EQ(two.tools.size(), 2u);
  EXPECT_EQ(two.tools[0].nozzleTemperature, 200);
  EXPECT_EQ(two.tools[1].nozzleTemperature, 230);  // what it prints at
  EXPECT_EQ(two.tools[1].firstLine, 5);
}

TEST(preflight_job, the_slicer_that_wrote_it) {
  // The name ends before " on ", so the date isn't part of the generator.
  EXPECT_EQ(NeedsOf("; generated by PrusaSlicer 2.5.0 on 2026-12-24 at 05:13:05 UTC\n").generator,
            "PrusaSlicer 2.5.0");
  EXPECT_EQ(NeedsOf("; generated by Slic3r 1.3.0 on 2026-12-24 at 05:13:05\n").generator, "Slic3r 1.3.0");
  // Cura's form is found here on the third line, behind other header comments.
  EXPECT_EQ(NeedsOf(";FLAVOR:Marlin\n;TIME:80\n;Generated with Cura_SteamEngine 4.13.0\n").generator,
            "Cura_SteamEngine 4.13.0");
  // Only the first line names PrusaSlicer's and Slic3r's.
  EXPECT_EQ(NeedsOf("; a part\n; generated by a profile for this printer\n").generator, "");
}

TEST(preflight_job, blocks_of_any_size_read_alike) {
  const std::string job =
      "; generated by PrusaSlicer 2.5.0 on today\r\nM140 S60\r\nM104 S215\r\nT0\r\nG1 X10 Y20 E1\r\n"
      "T1\r\nG2 X30 Y20 I10 J0 E2\r\n; filament_type = PLA;PETG\r\nG1 X5";
  const JobNeeds whole = NeedsOf(job);
  EXPECT_EQ(whole.generator, "PrusaSlicer 2.5.0");
  EXPECT_EQ(whole.materials, (std::vector<std::string>{"PLA", "PETG"}));
  ASSERT_TRUE(whole.extent);
  EXPECT_DOUBLE_EQ(whole.extent->minX, 5);  // the last line has no line end
  // G2 runs clockwise from (10,20) to (30,20) about (20,20), so with radius 10 it passes over Y
  // 30. Its two ends alone would give a maxY of 20.
  EXPECT_DOUBLE_EQ(whole.extent->maxY, 30);  // the arc's top
  // Block 1 parts each CR from its LF, 2 and 7 cut through words and numbers, and 64 holds a whole
  // line and part of the next.
  for (size_t block : {1, 2, 7, 64}) {
    const JobNeeds piece = NeedsOf(job, block);
    EXPECT_EQ(piece.generator, whole.generator) << block;
    EXPECT_EQ(piece.materials, whole.materials) << block;
    EXPECT_EQ(ToolNumbers(piece), ToolNumbers(whole)) << block;
    EXPECT_EQ(piece.tools[0].nozzleTemperature, 215) << block;
    EXPECT_EQ(piece.bedTemperature, 60) << block;
    ASSERT_TRUE(piece.extent) << block;
    EXPECT_DOUBLE_EQ(piece.extent->minX, whole.extent->minX) << block;
    EXPECT_DOUBLE_EQ(piece.extent->maxY, whole.extent->maxY) << block;
    // Eight lines end in CR LF and the ninth has no end. Counting CR and LF separately, or
    // dropping the unfinished line, would change the figure.
    EXPECT_EQ(piece.lines, 9u) << block;
  }
}

TEST(preflight_job, a_line_without_end_is_read_at_its_start_and_the_next_still_counts) {
  // 3 MB without a line end, then the material: the reader keeps only the
  // start of the long line, and reads on behind it.
  std::string job = "G1 X1 Y1 E1 ;" + std::string(3 << 20, 'x') + "\nT1\nG1 X2 Y2 E2\n; filament_type = ABS\n";
  // At 4096 bytes the long line spans more than 768 blocks, at 1 MB only a few, so its state must
  // carry over many Feed calls.
  for (size_t block : {size_t{4096}, size_t{1} << 20}) {
    const JobNeeds needs = NeedsOf(job, block);
    // Tool 0 comes from the move at the start of the long line, tool 1 from the line right behind
    // it.
    EXPECT_EQ(ToolNumbers(needs), (std::vector<int>{0, 1})) << block;
    EXPECT_EQ(needs.materials, std::vector<std::string>{"ABS"}) << block;
    EXPECT_EQ(needs.lines, 4u) << block;
  }
}

TEST(preflight_job, from_a_file) {
  jex::test::TempDir dir;
  jex::test::WriteTextFile(dir.File("job.gcode"), "; filament_type = PETG\nM109 S240\nG1 X1 Y1 E1\n");
  const auto needs = ReadJobNeeds(dir.File("job.gcode"));
  ASSERT_TRUE(needs);
  EXPECT_EQ(needs->tools.at(0).material, "PETG");
  EXPECT_EQ(needs->tools.at(0).nozzleTemperature, 240);
  // A file that isn't there gives no value at all, which callers can tell from a job that asks for
  // nothing.
  EXPECT_FALSE(ReadJobNeeds(dir.File("missing.gcode")));
}

}  // namespace
}  // namespace jexprint::test
