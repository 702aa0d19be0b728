// The pre-flight check in the server, before a job is queued or sent: real
// slicers' jobs that do not suit the printer are refused with 409,
// "reason": "preflight" and findings that name both sides, nothing of them
// is kept or sent; "force" prints one anyway; a job that names no material
// passes with a note; and the command line passes --force on and exits with
// the pre-flight check's own code.
#ifndef _WIN32
#include <gtest/gtest.h>

#include "hresult_text.h"
#include "queue_fixture.h"
#include "support/slicer_figures.h"
#include "support/temp_dir.h"

namespace jexprint::test {
namespace {

// PrusaSlicer's bracket as PrusaSlicer slices it for PETG: the material
// named, the nozzle at 240 C.
std::string PetgBracket() {
  std::string job = jex::test::ReadTextFile(jex::test::RealSampleJobPath("prusaslicer-bracket-absolute.gcode"));
  job = ReplaceAll(job, "; filament_type = PLA\n", "; filament_type = PETG\n");
  job = ReplaceAll(job, "M104 S200 ; set temperature\n", "M104 S240 ; set temperature\n");
  return ReplaceAll(job, "M109 S200 ; set temperature and wait", "M109 S240 ; set temperature and wait");
}

const json* FindingOf(const json& findings, const std::string& kind, const std::string& severity) {
  for (const json& finding : findings)
    if (finding["kind"] == kind && finding["severity"] == severity) return &finding;
  return nullptr;
}

TEST(server_preflight, jobs_that_do_not_suit_the_printer_are_refused_before_they_are_queued_or_sent) {
  ServerRig rig({HoldingPrinter("SIM1")});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  struct Case {
    const char* name;
    std::string job;
    const char* kind;
    const char* text;
  };
  const Case cases[] = {
      {"petg.gcode", PetgBracket(), "material", "the job is sliced for PETG; the printer has PLA loaded"},
      {"tower.gcode", jex::test::ReadTextFile(JEX_SOURCE_DIR "/data/jobs/two-colour-tower.gcode"), "extruder",
       "the job uses extruder 2 (T1, from line 41); the printer has one extruder"},
      // Cura's stock Ender-3 start code draws its prime lines from Y 20 to Y 200.
      {"ring.gcode", jex::test::ReadTextFile(jex::test::RealSampleJobPath("cura-ring-absolute.gcode")), "extent",
       "the job is 180.0 mm deep (Y from 20.0 to 200.0 mm); the printer's bed is 140 mm wide"},
  };
  // Refused on a free printer, and on a busy one, where it would wait.
  for (const bool busy : {false, true}) {
    if (busy) {
      ASSERT_EQ(rig.Upload("", "busy.gcode", MarkedJob("busy.gcode"), {{"print", "true"}}).status, 201);
      WaitUntilPrinting(rig, "SIM1", "busy.gcode");
    }
    for (const Case& c : cases) {
      const Reply refused = rig.Upload("/printers/SIM1", c.name, c.job, {{"print", "true"}});
      ASSERT_EQ(refused.status, 409) << c.name << ": " << refused.body;
      EXPECT_EQ(refused.data["reason"], "preflight") << refused.body;
      const json* finding = FindingOf(refused.data["findings"], c.kind, "refuse");
      ASSERT_NE(finding, nullptr) << c.name << ": " << refused.body;
      EXPECT_EQ((*finding)["text"], c.text) << refused.body;
      EXPECT_FALSE((*finding)["job"].get<std::string>().empty());
      EXPECT_FALSE((*finding)["printer"].get<std::string>().empty());
      EXPECT_NE(refused.data["error"].get<std::string>().find(std::string(c.text) + "; nothing was stored"),
                std::string::npos)
          << refused.body;
      EXPECT_EQ(rig.Get(std::string("/api/files/local/") + c.name).status, 404);
    }
    EXPECT_TRUE(rig.Get("/printers/SIM1/queue").data["queue"].size() == (busy ? 1u : 0u));
  }
  EXPECT_EQ(rig.sim(0).counters().uploadsStarted, 1u);

  // Forced, the PETG job waits and prints; the answer says what was overridden.
  const Reply forced = rig.Upload("", "petg.gcode", PetgBracket(), {{"print", "true"}, {"force", "true"}});
  ASSERT_EQ(forced.status, 201) << forced.body;
  EXPECT_EQ(forced.data["queued"], true);
  EXPECT_EQ(forced.data["jexserial"]["preflight"]["forced"], true);
  EXPECT_NE(FindingOf(forced.data["jexserial"]["preflight"]["findings"], "material", "refuse"), nullptr)
      << forced.body;
  EXPECT_EQ(rig.Get("/printers/SIM1/queue").data["queue"][1]["force"], true);
  Release(rig, 0, "SIM1", "busy.gcode");
  Release(rig, 0, "SIM1", "petg.gcode");
  EXPECT_TRUE(rig.sim(0).lastUpload().ok()) << rig.sim(0).summaryJson();

  // Cura names no material: the job passes, with a note.
  const std::string cura = jex::test::ReadTextFile(jex::test::RealSampleJobPath("cura-nut-relative.gcode"));
  const Reply unnamed = rig.Upload("", "nut.gcode", cura, {{"print", "true"}});
  ASSERT_EQ(unnamed.status, 201) << unnamed.body;
  EXPECT_EQ(unnamed.data["queued"], false);
  const json* note = FindingOf(unnamed.data["jexserial"]["preflight"]["findings"], "material", "note");
  ASSERT_NE(note, nullptr) << unnamed.body;
  EXPECT_NE((*note)["text"].get<std::string>().find("names no material"), std::string::npos) << unnamed.body;
  Release(rig, 0, "SIM1", "nut.gcode");

  // A kept job asked to print is checked too, and "force" in the command overrides.
  ASSERT_EQ(rig.Upload("", "kept-petg.gcode", PetgBracket(), {{"print", "false"}}).status, 201);
  const Reply select = rig.PostJson("/api/files/local/kept-petg.gcode", R"({"command": "select", "print": true})");
  EXPECT_EQ(select.status, 409) << select.body;
  EXPECT_EQ(select.data["reason"], "preflight");
  const Reply selectForced =
      rig.PostJson("/api/files/local/kept-petg.gcode", R"({"command": "select", "print": true, "force": true})");
  EXPECT_EQ(selectForced.status, 204) << selectForced.body;
  Release(rig, 0, "SIM1", "kept-petg.gcode");
  EXPECT_EQ(rig.sim(0).uploads().size(), 4u);
}

TEST(server_preflight, the_command_line_passes_force_on_and_exits_with_the_preflight_code) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  jex::test::WriteTextFile(rig.dir().File("petg-bracket.gcode"), PetgBracket());
  const CliRun refused = RunCli(rig, {"print", rig.dir().File("petg-bracket.gcode"), "--port", "SIM1"});
  EXPECT_EQ(refused.code, kExitPreflight) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("jexprint: refused: the job is sliced for PETG; the printer has PLA loaded\n"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("nothing was sent (pre-flight check); --force prints it anyway"), std::string::npos);
  EXPECT_EQ(rig.sim(0).counters().uploadsStarted, 0u);

  const CliRun forced = RunCli(rig, {"--json", "print", rig.dir().File("petg-bracket.gcode"), "--port", "SIM1",
                                     "--force", "--timeout", "120"});
  EXPECT_EQ(forced.code, kExitOk) << forced.out << forced.err;
  EXPECT_NE(forced.err.find("jexprint: --force: printing anyway, although the job is sliced for PETG"),
            std::string::npos)
      << forced.err;
  EXPECT_NE(forced.out.find(R"("event":"preflight")"), std::string::npos) << forced.out;
  EXPECT_NE(forced.out.find(R"("forced":true)"), std::string::npos) << forced.out;
  EXPECT_TRUE(rig.sim(0).lastUpload().ok()) << rig.sim(0).summaryJson();
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
