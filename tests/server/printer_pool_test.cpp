// Printer pools: a pool answers the printer API at /pools/<name>/, a job
// sent to it goes to the first free printer that suits it or waits in the
// pool's queue, and every job is printed exactly once, on one printer. The
// virtual printers hold their jobs until the test lets them end.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hresult_text.h"
#include "queue_fixture.h"
#include "support/slicer_figures.h"
#include "support/temp_dir.h"

namespace jexprint::test {
namespace {

TEST(printer_pool, six_jobs_for_a_pool_of_three_are_each_printed_once_spread_over_the_printers) {
  ServerRig rig({HoldingPrinter("SIM1"), HoldingPrinter("SIM2"), HoldingPrinter("SIM3")});
  ASSERT_TRUE(rig.Start({"--pool", "farm=SIM1,sim2,SIM3"}));
  for (const char* id : {"SIM1", "SIM2", "SIM3"}) rig.WaitUntilReady(id);
  const Reply pools = rig.Get("/pools");
  ASSERT_EQ(pools.status, 200) << pools.body;
  ASSERT_EQ(pools.data["pools"].size(), 1u);
  const json& farm = pools.data["pools"][0];
  EXPECT_EQ(farm["name"], "farm");
  EXPECT_EQ(farm["path"], "/pools/farm/");
  EXPECT_EQ(farm["printers"], json({"SIM1", "SIM2", "SIM3"}));
  EXPECT_TRUE(farm["queue"].empty());
  EXPECT_EQ(rig.Get("/pools", "").status, 401);
  // The same API as a printer's, for a slicer pointed at the pool.
  const Reply version = rig.Get("/pools/farm/api/version");
  ASSERT_EQ(version.status, 200);
  EXPECT_EQ(version.data["text"].get<std::string>().rfind("OctoPrint", 0), 0u);
  EXPECT_EQ(rig.Get("/pools/farm/api/printer").data["state"]["flags"]["ready"], true);
  EXPECT_EQ(rig.Get("/pools/farm/api/connection").status, 200);
  EXPECT_EQ(rig.Get("/pools/nope/api/version").status, 404);
  EXPECT_EQ(rig.Get("/printers/SIM2").data["pools"], json({"farm"}));

  // The first three go to three printers at once, the others wait.
  std::map<std::string, std::string> takenBy;
  std::set<std::string> printers;
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "job" + std::to_string(i) + ".gcode";
    const Reply sent = rig.Upload("/pools/farm", name, MarkedJob(name), {{"print", "true"}});
    ASSERT_EQ(sent.status, 201) << sent.body;
    EXPECT_EQ(sent.data["jexserial"]["pool"], "farm");
    EXPECT_EQ(sent.data["jexserial"]["queue"], "/pools/farm/queue");
    if (i <= 3) {
      EXPECT_EQ(sent.data["queued"], false) << sent.body;
      const std::string printer = sent.data["jexserial"]["printer"];
      takenBy[name] = printer;
      printers.insert(printer);
    } else {
      EXPECT_EQ(sent.data["queued"], true) << sent.body;
      EXPECT_EQ(sent.data["place"], i - 3);
      EXPECT_TRUE(sent.data["jexserial"]["printer"].is_null());
    }
  }
  EXPECT_EQ(printers, (std::set<std::string>{"SIM1", "SIM2", "SIM3"}));
  const Reply queue = rig.Get("/pools/farm/queue");
  ASSERT_EQ(queue.status, 200);
  EXPECT_EQ(QueuePlaces(queue.data), (std::vector<int>{0, 0, 0, 1, 2, 3})) << queue.body;
  EXPECT_EQ(rig.Get("/pools/farm").data["queue"], queue.data["queue"]);
  // The pool's file listing has them all; each printer's has the one it runs.
  EXPECT_EQ(rig.Get("/pools/farm/api/files").data["files"].size(), 6u);

  // Each printer that ends its job takes the next one waiting.
  const std::map<std::string, size_t> index = {{"SIM1", 0}, {"SIM2", 1}, {"SIM3", 2}};
  const auto releaseOn = [&](const std::string& printer) {
    for (const auto& [name, by] : takenBy)
      if (by == printer && rig.Get("/printers/" + printer).data["job"]["name"] == name &&
          JobStage(rig.Get("/printers/" + printer).data) != "ended") {
        Release(rig, index.at(printer), printer, name);
        return;
      }
    ADD_FAILURE() << printer << " runs none of the pool's jobs";
  };
  int next = 4;
  for (const std::string printer : {"SIM2", "SIM3", "SIM1"}) {
    releaseOn(printer);
    const std::string name = "job" + std::to_string(next++) + ".gcode";
    WaitUntilPrinting(rig, printer, name);
    takenBy[name] = printer;
  }
  EXPECT_EQ(QueuePlaces(rig.Get("/pools/farm/queue").data), (std::vector<int>{0, 0, 0}));
  for (const std::string printer : {"SIM1", "SIM2", "SIM3"}) releaseOn(printer);

  // Every job once, none lost, two on each printer.
  std::multiset<std::string> received;
  for (const auto& [printer, i] : index) {
    const std::vector<std::string> jobs = ReceivedJobs(rig.sim(i));
    EXPECT_EQ(jobs.size(), 2u) << printer << ": " << json(jobs).dump();
    received.insert(jobs.begin(), jobs.end());
    for (const auto& upload : rig.sim(i).uploads()) EXPECT_TRUE(upload.ok()) << rig.sim(i).summaryJson();
  }
  EXPECT_EQ(received, (std::multiset<std::string>{"job1.gcode", "job2.gcode", "job3.gcode", "job4.gcode",
                                                  "job5.gcode", "job6.gcode"}));
  for (const auto& [name, printer] : takenBy) {
    const std::vector<std::string> jobs = ReceivedJobs(rig.sim(index.at(printer)));
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), name), jobs.end()) << name << " on " << printer;
  }
  // Kept as the pool's history; each printer's listing shows the ones it ran.
  const Reply files = rig.Get("/pools/farm/api/files");
  ASSERT_EQ(files.data["files"].size(), 6u);
  for (const json& file : files.data["files"]) {
    EXPECT_EQ(file["prints"]["success"], 1) << file.dump(2);
    EXPECT_EQ(file["jexserial"]["printer"], takenBy[file["name"]]);
  }
  EXPECT_EQ(rig.Get("/printers/SIM2/api/files").data["files"].size(), 2u);
  EXPECT_TRUE(rig.Get("/pools/farm/queue").data["queue"].empty());
}

// PrusaSlicer's bracket as sliced for another material.
std::string BracketFor(const std::string& material, int nozzle, int bed) {
  std::string job = jex::test::ReadTextFile(jex::test::RealSampleJobPath("prusaslicer-bracket-absolute.gcode"));
  job = ReplaceAll(job, "; filament_type = PLA\n", "; filament_type = " + material + "\n");
  job = ReplaceAll(job, "M104 S200 ; set temperature\n", "M104 S" + std::to_string(nozzle) + " ; set temperature\n");
  job = ReplaceAll(job, "M109 S200 ; set temperature and wait", "M109 S" + std::to_string(nozzle) +
                                                                    " ; set temperature and wait");
  // PrusaSlicer's sample does not heat the bed; the job does before it prints.
  return "M140 S" + std::to_string(bed) + "\n" + job;
}

TEST(printer_pool, only_a_printer_that_passes_the_preflight_check_takes_the_job) {
  // The first printer has PLA, the second ABS.
  ServerRig rig({HoldingPrinter("SIM1", 'P'), HoldingPrinter("SIM2", 'A')});
  ASSERT_TRUE(rig.Start({"--pool", "mixed=SIM1,SIM2"}));
  rig.WaitUntilReady("SIM1");
  rig.WaitUntilReady("SIM2");
  // An ABS job passes over the free PLA printer.
  const Reply abs = rig.Upload("/pools/mixed", "abs.gcode", BracketFor("ABS", 215, 95), {{"print", "true"}});
  ASSERT_EQ(abs.status, 201) << abs.body;
  EXPECT_EQ(abs.data["jexserial"]["printer"], "SIM2") << abs.body;
  // A second ABS job waits for the ABS printer, though the PLA one is free.
  const Reply second = rig.Upload("/pools/mixed", "abs2.gcode", BracketFor("ABS", 215, 95), {{"print", "true"}});
  ASSERT_EQ(second.status, 201) << second.body;
  EXPECT_EQ(second.data["queued"], true);
  // A PETG job suits neither: refused with the findings of each, nothing kept.
  const Reply petg = rig.Upload("/pools/mixed", "petg.gcode", BracketFor("PETG", 240, 80), {{"print", "true"}});
  ASSERT_EQ(petg.status, 409) << petg.body;
  EXPECT_EQ(petg.data["reason"], "preflight");
  ASSERT_EQ(petg.data["printers"].size(), 2u) << petg.body;
  EXPECT_EQ(petg.data["printers"][0]["id"], "SIM1");
  EXPECT_EQ(petg.data["printers"][0]["refused"], true);
  EXPECT_EQ(petg.data["printers"][1]["refused"], true);
  std::set<std::string> refusedOn;
  for (const json& finding : petg.data["findings"])
    if (finding["kind"] == "material" && finding["severity"] == "refuse") refusedOn.insert(finding["port"]);
  EXPECT_EQ(refusedOn, (std::set<std::string>{"SIM1", "SIM2"})) << petg.body;
  EXPECT_NE(petg.data["error"].get<std::string>().find("the printer has ABS loaded"), std::string::npos);
  EXPECT_EQ(rig.Get("/pools/mixed/api/files/local/petg.gcode").status, 404);
  // A PLA job goes to the free PLA printer meanwhile.
  const Reply pla = rig.Upload("/pools/mixed", "pla.gcode", BracketFor("PLA", 200, 60), {{"print", "true"}});
  ASSERT_EQ(pla.status, 201) << pla.body;
  EXPECT_EQ(pla.data["jexserial"]["printer"], "SIM1") << pla.body;
  WaitUntilPrinting(rig, "SIM1", "pla.gcode");
  Release(rig, 0, "SIM1", "pla.gcode");
  // The waiting ABS job does not go to the PLA printer that is free now.
  const Reply waiting = rig.Get("/pools/mixed/queue");
  EXPECT_EQ(QueueNames(waiting.data), (std::vector<std::string>{"abs.gcode", "abs2.gcode"})) << waiting.body;
  rig.WaitForPrinter("SIM1", [](const json& p) { return JobStage(p) == "ended" && !p["busy"].get<bool>(); });
  EXPECT_NE(rig.Get("/pools/mixed/queue").data["queue"][1]["note"].get<std::string>().find("PLA"), std::string::npos);
  Release(rig, 1, "SIM2", "abs.gcode");
  Release(rig, 1, "SIM2", "abs2.gcode");
  EXPECT_EQ(ReceivedJobs(rig.sim(0)).size(), 1u);
  EXPECT_EQ(rig.sim(1).uploads().size(), 2u);
}

TEST(printer_pool, one_pool_per_model_is_made_when_none_is_named_and_a_wrong_pool_is_refused) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}, RigPrinter{"plain", "SIM2", {}}, RigPrinter{"duo", "SIM3", {}}});
  ASSERT_TRUE(rig.Start());
  const Reply pools = rig.Get("/pools");
  ASSERT_EQ(pools.status, 200);
  // Two printers of one model form a pool; a model alone does not.
  ASSERT_EQ(pools.data["pools"].size(), 1u) << pools.body;
  EXPECT_EQ(pools.data["pools"][0]["printers"], json({"SIM1", "SIM2"}));
  EXPECT_EQ(pools.data["pools"][0]["automatic"], true);
  const std::string name = pools.data["pools"][0]["name"];
  EXPECT_EQ(name.find(' '), std::string::npos) << name;
  EXPECT_EQ(rig.Get("/pools/" + name + "/api/version").status, 200);
  // What acts on one printer has no one printer under a pool: refused, with
  // the printers' own addresses, and no printer is touched.
  rig.WaitUntilReady("SIM1");
  rig.WaitUntilReady("SIM2");
  const std::string pool = "/pools/" + name + "/api/";
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"connection", R"({"command": "disconnect"})"},
           {"printer/command", R"({"command": "G28"})"},
           {"printer/printhead", R"({"command": "jog", "x": 10})"},
           {"printer/tool", R"({"command": "target", "targets": {"tool0": 200}})"},
           {"printer/bed", R"({"command": "target", "target": 60})"},
           {"settings", R"({"appearance": {"name": "Farm"}})"}}) {
    const Reply refused = rig.PostJson(pool + path, body);
    EXPECT_EQ(refused.status, 409) << path << ": " << refused.body;
    EXPECT_EQ(refused.data["reason"], "pool") << path << ": " << refused.body;
    EXPECT_NE(refused.body.find("/printers/SIM1/api"), std::string::npos) << refused.body;
  }
  for (const char* id : {"SIM1", "SIM2"}) {
    const Reply printer = rig.Get(std::string("/printers/") + id);
    EXPECT_EQ(printer.data["connection"]["state"], "operational") << printer.body;
    EXPECT_EQ(printer.data["displayName"], "") << printer.body;
  }
  EXPECT_EQ(rig.Stop(), 0);
  // A port no printer has is an error of the command line.
  Subprocess serve;
  ASSERT_TRUE(serve.Start(JEXPRINT_PROGRAM,
                          {"serve", "--foreground", "--listen", "127.0.0.1:0", "--spool", rig.spoolDir(), "--pool",
                           "farm=SIM1,SIM9"},
                          rig.env(), rig.dir().File("bad-pool.err")));
  serve.ReadAll(60000);
  EXPECT_EQ(serve.Wait(60000), kExitUsage);
  const std::string said = jex::test::ReadTextFile(rig.dir().File("bad-pool.err"));
  EXPECT_NE(said.find("names the port SIM9, and no printer on that port is served"), std::string::npos) << said;
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
