// The spool's history: every ended job is kept, with its times, its outcome
// and OctoPrint's prints fields, up to a count and a number of bytes, the
// oldest going first; never a job that waits or runs, nor the last job of a
// printer (its /api/job names it). A spool written before the history and
// the queue opens as it was. Any kept job prints again when asked.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <filesystem>

#include "queue_fixture.h"
#include "spool.h"
#include "support/slicer_figures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

using server::HistoryLimits;
using server::Spool;
using server::SpoolJob;
using server::SpoolState;

SpoolJob Store(Spool& spool, const std::string& printer, const std::string& name, size_t bytes) {
  std::string error;
  auto upload = spool.BeginUpload(printer, name, error);
  EXPECT_TRUE(upload) << error;
  if (!upload) return {};
  const std::string text = JobOfSize(bytes).substr(0, bytes);
  EXPECT_TRUE(upload->Write(text.data(), text.size())) << upload->error();
  const auto job = upload->Commit();
  EXPECT_TRUE(job) << upload->error();
  return job ? *job : SpoolJob{};
}

void End(Spool& spool, SpoolJob& job, int64_t at, const std::string& ranOn) {
  job.state = SpoolState::Ended;
  job.outcome = "completed";
  job.endedAt = at;
  job.ranOn = ranOn;
  std::string error;
  EXPECT_TRUE(spool.Update(job, error)) << error;
}

std::vector<std::string> Names(const Spool& spool, const std::string& printer) {
  std::vector<std::string> names;
  for (const SpoolJob& job : spool.Jobs(printer)) names.push_back(job.name);
  return names;
}

TEST(job_history, the_oldest_ended_jobs_go_first_beyond_the_count_and_the_bytes) {
  jex::test::TempDir dir;
  std::string error;
  auto spool = Spool::Open(dir.File("spool"), error);
  ASSERT_TRUE(spool) << error;
  spool->SetHistoryLimits(HistoryLimits{3, 100000});
  // Waiting and stored jobs are not history, whatever their size.
  SpoolJob stored = Store(*spool, "SIM1", "stored.gcode", 60000);
  SpoolJob queued = Store(*spool, "SIM1", "queued.gcode", 60000);
  queued.state = SpoolState::Queued;
  ASSERT_TRUE(spool->Update(queued, error)) << error;
  std::vector<SpoolJob> ended;
  for (int i = 0; i < 4; ++i) ended.push_back(Store(*spool, i == 3 ? "SIM2" : "SIM1", "e" + std::to_string(i) + ".gcode", 20000));
  // Ended out of their order of arrival: e1 first, then e0, e2, and e3 on SIM2.
  End(*spool, ended[1], 1000, "SIM1");
  End(*spool, ended[0], 2000, "SIM1");
  End(*spool, ended[2], 3000, "SIM1");
  EXPECT_EQ(Names(*spool, "SIM1").size(), 5u);
  // A fourth ended job is one too many: the one that ended first goes.
  End(*spool, ended[3], 4000, "SIM2");
  EXPECT_EQ(Names(*spool, "SIM1"), (std::vector<std::string>{"stored.gcode", "queued.gcode", "e0.gcode", "e2.gcode"}));
  EXPECT_EQ(Names(*spool, "SIM2"), (std::vector<std::string>{"e3.gcode"}));
  EXPECT_FALSE(fs::exists(ended[1].folder));

  // 40000 bytes: e0 goes; e2 and e3 stay though they are more than the
  // limit, each the last job of its printer.
  spool->SetHistoryLimits(HistoryLimits{3, 30000});
  const auto removed = spool->TrimHistory();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].name, "e0.gcode");
  spool->SetHistoryLimits(HistoryLimits{0, 0});
  EXPECT_TRUE(spool->TrimHistory().empty());
  EXPECT_EQ(Names(*spool, "SIM1"), (std::vector<std::string>{"stored.gcode", "queued.gcode", "e2.gcode"}));

  // All of it as the next server finds it.
  spool.reset();
  spool = Spool::Open(dir.File("spool"), error);
  ASSERT_TRUE(spool) << error;
  const auto again = spool->Get("SIM1", ended[2].id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->state, SpoolState::Ended);
  EXPECT_EQ(again->outcome, "completed");
  EXPECT_EQ(again->endedAt, 3000);
  EXPECT_EQ(again->ranOn, "SIM1");
  EXPECT_EQ(spool->Get("SIM1", queued.id)->state, SpoolState::Queued);
}

TEST(job_history, a_spool_an_earlier_server_wrote_opens_as_it_was) {
  jex::test::TempDir dir;
  const std::string folder = dir.File("spool/SIM1/20240101-120000-000001-abcd");
  fs::create_directories(folder);
  fs::permissions(dir.File("spool"), fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(dir.File("spool/SIM1"), fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  jex::test::WriteTextFile(folder + "/job.gcode", "G28\nG1 X10 Y10\n");
  // The record as the server wrote it before the queue and the history.
  jex::test::WriteTextFile(folder + "/job.json", R"({
  "id": "20240101-120000-000001-abcd", "printer": "SIM1", "name": "old.gcode", "size": 18,
  "receivedAt": 1704110400, "state": "started", "startedAt": 1704110460, "note": ""
})");
  std::string error;
  auto spool = Spool::Open(dir.File("spool"), error);
  ASSERT_TRUE(spool) << error;
  const auto jobs = spool->Jobs("SIM1");
  ASSERT_EQ(jobs.size(), 1u) << json(spool->recoveryNotes()).dump();
  EXPECT_EQ(jobs[0].name, "old.gcode");
  EXPECT_EQ(jobs[0].state, SpoolState::Started);
  EXPECT_STREQ(server::SpoolJobLabel(jobs[0]), "interrupted");
  EXPECT_EQ(jobs[0].prints.successes + jobs[0].prints.failures, 0);
  EXPECT_TRUE(jobs[0].outcome.empty());
  EXPECT_EQ(jobs[0].queueOrder, 0);
}

TEST(job_history, ended_jobs_stay_listed_with_their_prints_and_any_kept_one_prints_again) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start({"--history-jobs", "2"}));
  rig.WaitUntilReady("SIM1");
  for (const std::string name : {"j1.gcode", "j2.gcode", "j3.gcode"}) {
    ASSERT_EQ(rig.Upload("", name, MarkedJob(name), {{"print", "true"}}).status, 201);
    rig.WaitForPrinter("SIM1", [&](const json& p) { return p["job"]["name"] == name && JobStage(p) == "ended"; });
  }
  // Two kept, the oldest gone.
  Reply files = rig.Get("/api/files");
  ASSERT_EQ(files.data["files"].size(), 2u) << files.body;
  EXPECT_EQ(files.data["files"][0]["name"], "j2.gcode");
  EXPECT_EQ(files.data["files"][1]["name"], "j3.gcode");
  EXPECT_EQ(rig.Get("/api/files/local/j1.gcode").status, 404);
  const json& j2 = files.data["files"][0];
  EXPECT_EQ(j2["prints"]["success"], 1) << j2.dump(2);
  EXPECT_EQ(j2["prints"]["failure"], 0);
  EXPECT_EQ(j2["prints"]["last"]["success"], true);
  EXPECT_GT(j2["prints"]["last"]["date"].get<int64_t>(), 0);
  EXPECT_EQ(j2["jexserial"]["state"], "ended");
  EXPECT_EQ(j2["jexserial"]["outcome"], "completed");
  EXPECT_EQ(rig.Get("/printers/SIM1").data["storedJobs"].size(), 2u);

  // j2 again: the same kept job, its prints counted on.
  const Reply again = rig.PostJson("/api/files/local/j2.gcode", R"({"command": "select", "print": true})");
  EXPECT_EQ(again.status, 204) << again.body;
  rig.WaitForPrinter("SIM1", [](const json& p) { return p["job"]["name"] == "j2.gcode" && JobStage(p) == "ended"; });
  const Reply counted = rig.Get("/api/files/local/j2.gcode");
  EXPECT_EQ(counted.data["prints"]["success"], 2) << counted.body;
  EXPECT_EQ(ReceivedJobs(rig.sim(0)), (std::vector<std::string>{"j1.gcode", "j2.gcode", "j3.gcode", "j2.gcode"}));
  // /api/job names a job the file listing has, at every moment.
  EXPECT_EQ(rig.Get("/api/job").data["job"]["file"]["name"], "j2.gcode");
  EXPECT_EQ(rig.Stop(), 0);

  // A smaller history at the next start: the printer's last job stays.
  ASSERT_TRUE(rig.Start({"--history-size", "1K"}));
  files = rig.Get("/api/files");
  ASSERT_EQ(files.data["files"].size(), 1u) << files.body;
  EXPECT_EQ(files.data["files"][0]["name"], "j2.gcode");
  EXPECT_NE(rig.ServerLog().find("removed the ended job 'j3.gcode'"), std::string::npos) << rig.ServerLog();
}

TEST(job_history, a_refused_upload_of_a_kept_name_leaves_the_kept_job_and_a_taken_one_replaces_it) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  const std::string bracket =
      jex::test::ReadTextFile(jex::test::RealSampleJobPath("prusaslicer-bracket-absolute.gcode"));
  ASSERT_EQ(rig.Upload("", "bracket.gcode", bracket, {{"print", "true"}}).status, 201);
  rig.WaitForJobEnd("SIM1");
  const Reply kept = rig.Get("/api/files/local/bracket.gcode");
  ASSERT_EQ(kept.data["prints"]["success"], 1) << kept.body;
  const json keptId = kept.data["jexserial"]["id"];

  // The same name sliced for PETG: refused, "nothing was stored", and the
  // kept job with its prints is as it was.
  const std::string petg = ReplaceAll(bracket, "; filament_type = PLA\n", "; filament_type = PETG\n");
  const Reply refused = rig.Upload("", "bracket.gcode", petg, {{"print", "true"}});
  ASSERT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(refused.data["reason"], "preflight") << refused.body;
  const Reply after = rig.Get("/api/files");
  ASSERT_EQ(after.data["files"].size(), 1u) << after.body;
  EXPECT_EQ(after.data["files"][0]["jexserial"]["id"], keptId) << after.body;
  EXPECT_EQ(after.data["files"][0]["prints"]["success"], 1) << after.body;

  // A new upload of the name that is taken replaces it, as a slicer expects.
  const Reply stored = rig.Upload("", "bracket.gcode", bracket, {});
  ASSERT_EQ(stored.status, 201) << stored.body;
  const Reply replaced = rig.Get("/api/files");
  ASSERT_EQ(replaced.data["files"].size(), 1u) << replaced.body;
  EXPECT_EQ(replaced.data["files"][0]["jexserial"]["id"], stored.data["jexserial"]["id"]) << replaced.body;
  EXPECT_EQ(rig.SpoolFiles("SIM1").size(), 2u) << json(rig.SpoolFiles("SIM1")).dump();
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
