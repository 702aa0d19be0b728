// The spool across a restart of the server: a job that was not started is
// reported afterwards and never resent on its own; one that ran when the
// server stopped is reported as interrupted; either can be printed on request.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <thread>

#include "server_rig.h"

namespace jexprint::test {
namespace {

TEST(spool_restart, stored_and_interrupted_jobs_are_reported_after_a_restart_and_not_resent) {
  ServerRig rig({RigPrinter{"plain", "SIM1", [](jex::sim::Settings& s) {
                   // A print long enough to be running when the server stops.
                   s.statesAfterUpload = std::vector<int>(200, 2);
                 }}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  const std::string stored = JobOfSize(30000);
  const Reply upload = rig.Upload("", "stored.gcode", stored, {{"print", "false"}});
  ASSERT_EQ(upload.status, 201) << upload.body;
  EXPECT_EQ(upload.data["effectivePrint"], false);
  ASSERT_EQ(rig.Upload("", "running.gcode", JobOfSize(10000), {{"print", "true"}}).status, 201);
  rig.WaitForPrinter("SIM1", [](const json& p) { return JobStage(p) == "printing"; });
  const std::string key = rig.key();
  EXPECT_EQ(rig.Stop(), 0) << rig.ServerLog();
  const auto uploadsBefore = rig.sim(0).uploads().size();
  // The printer finishes that job while no server follows it.
  rig.sim(0).setState(10);

  ASSERT_TRUE(rig.Start());
  EXPECT_EQ(rig.key(), key) << "the key file is kept";
  const json printer = rig.WaitUntilReady("SIM1");
  ASSERT_EQ(printer["storedJobs"].size(), 2u) << printer.dump(2);
  EXPECT_EQ(printer["storedJobs"][0]["name"], "stored.gcode");
  EXPECT_EQ(printer["storedJobs"][0]["state"], "stored");
  EXPECT_EQ(printer["storedJobs"][1]["name"], "running.gcode");
  EXPECT_EQ(printer["storedJobs"][1]["state"], "interrupted");
  EXPECT_TRUE(printer["job"].is_null());
  EXPECT_NE(rig.ServerLog().find("kept job 'stored.gcode'"), std::string::npos) << rig.ServerLog();
  // The stored job is as it was sent.
  const Reply files = rig.Get("/api/files/local");
  ASSERT_EQ(files.status, 200);
  ASSERT_EQ(files.data["files"].size(), 2u);
  EXPECT_EQ(files.data["files"][0]["size"], stored.size());
  // Nothing went to the printer on its own, through two looks at it.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(rig.sim(0).uploads().size(), uploadsBefore);

  // Printed on request, it goes through like any job.
  rig.sim(0).change([](jex::sim::Settings& s) { s.statesAfterUpload = {2, 8, 10}; });
  const Reply print = rig.PostJson("/api/files/local/stored.gcode", R"({"command": "select", "print": true})");
  EXPECT_EQ(print.status, 204) << print.body;
  const json job = rig.WaitForJobEnd("SIM1");
  EXPECT_EQ(job["outcome"], "completed") << job.dump(2);
  EXPECT_EQ(job["name"], "stored.gcode");
  EXPECT_TRUE(rig.sim(0).lastUpload().ok());
  // A kept job can be removed; a name that is not there is 404. The printed
  // one stays, as history.
  EXPECT_EQ(rig.Delete("/api/files/local/running.gcode").status, 204);
  EXPECT_EQ(rig.Delete("/api/files/local/running.gcode").status, 404);
  EXPECT_EQ(rig.SpoolFiles("SIM1").size(), 2u) << json(rig.SpoolFiles("SIM1")).dump();
  const Reply kept = rig.Get("/api/files/local/stored.gcode");
  EXPECT_EQ(kept.data["jexserial"]["state"], "ended") << kept.body;
  EXPECT_EQ(rig.Delete("/api/files/local/stored.gcode").status, 204);
  EXPECT_TRUE(rig.SpoolFiles("SIM1").empty()) << json(rig.SpoolFiles("SIM1")).dump();
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
