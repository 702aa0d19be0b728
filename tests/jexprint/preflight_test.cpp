// The pre-flight check end to end: `jexprint print` against the virtual
// printer refuses a job that does not suit the printer before anything is
// sent, with exit code 14 and a sentence that names both sides; --force
// prints it anyway. Skipped while the virtual printer is not built.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "hresult_text.h"
#include "process_run.h"
#include "sim_printer.h"
#include "support/slicer_figures.h"
#include "support/temp_dir.h"

namespace jexprint::test {
namespace {

// `text` with the first `from` replaced by `to`; the test fails when there is none.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A change to a sample job: its first `from` becomes `to`.
struct Edit {
  const char* from;
  const char* to;
};

// PrusaSlicer's bracket sliced as PrusaSlicer slices for PETG: the material
// named, the nozzle at 240 C.
constexpr char kBracket[] = "real/prusaslicer-bracket-absolute.gcode";
const std::vector<Edit> kPetg = {
    {"; filament_type = PLA\n", "; filament_type = PETG\n"},
    {"M104 S200 ; set temperature\n", "M104 S240 ; set temperature\n"},
    {"M109 S200 ; set temperature and wait", "M109 S240 ; set temperature and wait"},
};
// The bracket's nozzle at 250 C, set once and waited for later, after the
// start code's prime line.
const std::vector<Edit> kHot = {
    {"M104 S200 ; set temperature\n", "M104 S250 ; set temperature\n"},
    {"M109 S200 ; set temperature and wait", "M109 S250 ; set temperature and wait"},
};

// The path of a job of data/jobs (`sample`): itself without `edits`, else a
// copy with them made, written into `dir` as `name`.
std::string JobPath(const jex::test::TempDir& dir, const std::string& sample, const std::vector<Edit>& edits,
                    const std::string& name) {
  const std::string path = JEX_SOURCE_DIR "/data/jobs/" + sample;
  if (edits.empty()) return path;
  std::string job = jex::test::ReadTextFile(path);
  for (const Edit& edit : edits) job = Replaced(job, edit.from, edit.to);
  jex::test::WriteTextFile(dir.File(name), job);
  return dir.File(name);
}

std::string WritePetgJob(const jex::test::TempDir& dir) { return JobPath(dir, kBracket, kPetg, "petg-bracket.gcode"); }

// Nothing reached the virtual printer: no upload began.
void ExpectNothingSent(SimPrinter& printer) {
  const std::string summary = SummaryLine(printer.Finish());
  EXPECT_NE(summary.find("\"verdict\":\"none\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"uploads\":0"), std::string::npos) << summary;
}

TEST(jexprint_preflight, a_petg_job_on_pla_is_refused_before_anything_is_sent_and_force_prints_it) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  jex::test::TempDir dir;
  const std::string job = WritePetgJob(dir);
  {
    SimPrinter printer;  // one extruder, a PLA cartridge, a 140 mm bed
    ASSERT_TRUE(printer.Start("Tamber M1", {}, false));
    const auto run = Jexprint(printer, {"print", job, "--port", "JEXSIM"});
    EXPECT_EQ(run.code, kExitPreflight) << run.text;
    EXPECT_NE(run.text.find("jexprint: refused: the job is sliced for PETG; the printer has PLA loaded\n"),
              std::string::npos)
        << run.text;
    EXPECT_NE(run.text.find("jexprint: refused: the job heats the nozzle to 240 C (line 13); the printer's PLA "
                            "cartridge is set to 190 C, which allows 165 to 215 C\n"),
              std::string::npos)
        << run.text;
    EXPECT_NE(run.text.find("nothing was sent (pre-flight check); --force prints it anyway"), std::string::npos)
        << run.text;
    EXPECT_EQ(run.text.find("Sending "), std::string::npos) << run.text;
    ExpectNothingSent(printer);
    EXPECT_TRUE(LeftBehind(printer.tmp()).empty());
  }
  {
    SimPrinter printer;
    ASSERT_TRUE(printer.Start("Tamber M1", {}, false));
    const auto run = Jexprint(printer, {"print", job, "--port", "JEXSIM", "--force", "--timeout", "60"});
    EXPECT_EQ(run.code, kExitOk) << run.text;
    EXPECT_NE(run.text.find("jexprint: --force: printing anyway, although the job is sliced for PETG; the printer "
                            "has PLA loaded\n"),
              std::string::npos)
        << run.text;
    EXPECT_EQ(run.text.find("refused"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("The job is printed."), std::string::npos) << run.text;
    const std::string summary = SummaryLine(printer.Finish());
    EXPECT_NE(summary.find("\"verdict\":\"ok\""), std::string::npos) << summary;
  }
}

// What the check says of one job on one printer: the refusal, or the job is
// printed with what the check said of it.
struct VerdictCase {
  const char* name;
  const char* job;  // below data/jobs
  std::vector<Edit> edits;
  const char* model;
  bool key;  // the printer and the device tree share a job key (the models that encrypt)
  std::vector<std::string> simArgs;
  const char* refusal;  // null: printed
  const char* said = "Pre-flight check: the job suits the printer.\n";  // when printed
};

class jexprint_preflight_verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(jexprint_preflight_verdict, of_the_job_on_the_printer) {
  const VerdictCase& c = GetParam();
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  jex::test::TempDir dir;
  const std::string job = JobPath(dir, c.job, c.edits, "job.gcode");
  SimPrinter printer;
  ASSERT_TRUE(printer.Start(c.model, c.simArgs, c.key)) << c.model;
  const auto run = Jexprint(printer, {"print", job, "--port", "JEXSIM", "--timeout", "60"});
  if (c.refusal) {
    EXPECT_EQ(run.code, kExitPreflight) << run.text;
    EXPECT_NE(run.text.find(std::string("jexprint: refused: ") + c.refusal + "\n"), std::string::npos) << run.text;
    ExpectNothingSent(printer);
  } else {
    EXPECT_EQ(run.code, kExitOk) << run.text;
    EXPECT_NE(run.text.find(c.said), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("refused"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("The job is printed."), std::string::npos) << run.text;
  }
}

// The two-colour tower uses T0 and T1; Cura's stock Ender-3 start code in
// the ring draws its prime lines from Y 20 to Y 200. A printer that reports
// its temperatures (the professional model) is held to what it is set to;
// the others to what their firmware sets for the cartridge's material.
INSTANTIATE_TEST_SUITE_P(
    checks, jexprint_preflight_verdict,
    ::testing::Values(
        VerdictCase{"one_extruder_for_two", "two-colour-tower.gcode", {}, "Tamber M1", false, {},
                    "the job uses extruder 2 (T1, from line 41); the printer has one extruder"},
        VerdictCase{"no_report_of_the_second_cartridge", "two-colour-tower.gcode", {}, "Tamber M2 Duo", false,
                    {"--no-cartridge2"},
                    "the job uses extruder 2 (T1, from line 41); the printer reports no cartridge for extruder 2"},
        VerdictCase{"no_second_cartridge", "two-colour-tower.gcode", {}, "Tamber M2 Duo", false,
                    {"--cartridge2", "-1K"},
                    "the job uses extruder 2 (T1, from line 41); the printer has no cartridge in extruder 2"},
        VerdictCase{"two_cartridges_for_two", "two-colour-tower.gcode", {}, "Tamber M2 Duo", false,
                    {"--cartridge2", "P1B"}, nullptr},
        VerdictCase{"deeper_than_a_140_mm_bed", "real/cura-ring-absolute.gcode", {}, "Tamber M1", false, {},
                    "the job is 180.0 mm deep (Y from 20.0 to 200.0 mm); the printer's bed is 140 mm wide"},
        VerdictCase{"deeper_than_a_150_mm_bed", "real/cura-ring-absolute.gcode", {}, "Jet One", true, {},
                    "the job is 180.0 mm deep (Y from 20.0 to 200.0 mm); the printer's bed is 150 mm wide"},
        VerdictCase{"within_a_250_mm_bed", "real/cura-ring-absolute.gcode", {}, "Jet Super", true, {}, nullptr},
        VerdictCase{"hotter_than_the_firmware_allows_for_pla", kBracket, kHot, "Tamber M1", false, {},
                    "the job heats the nozzle to 250 C (line 13); the printer's PLA cartridge is set to 190 C, which "
                    "allows 165 to 215 C"},
        VerdictCase{"hotter_than_the_cartridge_is_set_to", kBracket, kHot, "Jet Pro", true,
                    {"--nozzle", "195", "--bed", "50"},
                    "the job heats the nozzle to 250 C (line 13); the printer's PLA cartridge is set to 195 C, which "
                    "allows 170 to 220 C"},
        VerdictCase{"within_what_the_cartridge_is_set_to", kBracket, kHot, "Jet Pro", true,
                    {"--nozzle", "230", "--bed", "50"}, nullptr},
        VerdictCase{"no_material_named_is_a_note", "calibration-square.gcode", {}, "Tamber M1", false, {}, nullptr,
                    "Pre-flight check: the job suits the printer.\n"
                    "  note: the job names no material, so it is not compared; the printer has PLA loaded\n"},
        // The printer's cartridge table has no PETG: a cartridge of any
        // material it does not know reads as "Unknown", which the check
        // cannot compare.
        VerdictCase{"a_cartridge_the_printer_cannot_name_is_a_note", kBracket, kPetg, "Tamber M1", false,
                    {"--cartridge1", "G1K"}, nullptr,
                    "  note: the job is sliced for PETG; the printer does not say which material is loaded (it "
                    "reports 'Unknown'), so the temperatures are not compared either\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(jexprint_preflight, json_carries_the_findings) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  jex::test::TempDir dir;
  const std::string job = WritePetgJob(dir);
  SimPrinter printer;
  ASSERT_TRUE(printer.Start("Tamber M1", {}, false));
  const auto run = Jexprint(printer, {"--json", "print", job, "--port", "JEXSIM"});
  EXPECT_EQ(run.code, kExitPreflight) << run.text;
  nlohmann::json preflight, exit;
  std::istringstream lines(run.text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '{') continue;  // standard error is mixed in
    const auto object = nlohmann::json::parse(line);
    if (object["event"] == "preflight") preflight = object;
    if (object["event"] == "exit") exit = object;
  }
  ASSERT_TRUE(preflight.is_object()) << run.text;
  EXPECT_EQ(preflight["refused"], true);
  EXPECT_EQ(preflight["forced"], false);
  ASSERT_GE(preflight["findings"].size(), 2u) << preflight.dump();
  EXPECT_EQ(preflight["findings"][0]["kind"], "material");
  EXPECT_EQ(preflight["findings"][0]["severity"], "refuse");
  EXPECT_EQ(preflight["findings"][0]["job"], "PETG");
  EXPECT_EQ(preflight["findings"][0]["printer"], "PLA");
  EXPECT_EQ(preflight["findings"][1]["kind"], "nozzleTemperature");
  EXPECT_EQ(preflight["job"]["generator"], "PrusaSlicer 2.5.0");
  EXPECT_EQ(preflight["printer"]["bedWidth"], 140);
  EXPECT_EQ(exit["code"], kExitPreflight);
  ExpectNothingSent(printer);
}

TEST(jexprint_preflight, print_simulate_runs_the_check_too) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  jex::test::TempDir dir;
  const std::string job = WritePetgJob(dir);
  Launch launch;
  launch.args = {"print", "--simulate", "plain", job, "--simulator", JEXPRINT_SIMULATOR};
  launch.env = {{"TMPDIR", dir.path()}};
  const auto run = RunToEnd(launch);
  EXPECT_EQ(run.code, kExitPreflight) << run.text;
  EXPECT_NE(run.text.find("jexprint: refused: the job is sliced for PETG; the printer has PLA loaded\n"),
            std::string::npos)
      << run.text;
  EXPECT_NE(run.text.find("\"verdict\":\"none\""), std::string::npos) << run.text;
  // The professional virtual printer reports the temperatures of its PLA
  // cartridge, so a PLA job passes there.
  launch.args = {"print", "--simulate", "professional", JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode",
                 "--simulator", JEXPRINT_SIMULATOR};
  const auto professional = RunToEnd(launch);
  EXPECT_EQ(professional.code, kExitOk) << professional.text;
  EXPECT_NE(professional.text.find("Pre-flight check: the job suits the printer."), std::string::npos)
      << professional.text;
  EXPECT_TRUE(LeftBehind(dir.path()).empty());
}

}  // namespace
}  // namespace jexprint::test
#endif
