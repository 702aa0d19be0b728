// The queue of a printer: a job sent while the printer prints waits (201,
// "queued", its place), starts when the printer reports the end of the one
// before, and can be listed, taken out and moved to the front; the queue
// survives a restart, where a queued job waits until the printer is seen
// free and the interrupted one is never sent again. Each virtual printer
// holds its jobs until the test lets them end, so nothing here depends on
// how fast the printer is.
#ifndef _WIN32
#include <gtest/gtest.h>

#include "queue_fixture.h"

namespace jexprint::test {
namespace {

Reply UploadToPrint(const ServerRig& rig, const std::string& prefix, const std::string& name) {
  return rig.Upload(prefix, name, MarkedJob(name), {{"print", "true"}});
}

TEST(print_queue, jobs_wait_in_order_can_be_moved_to_the_front_or_taken_out_and_start_as_each_one_ends) {
  ServerRig rig({HoldingPrinter("SIM1")});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  const Reply first = UploadToPrint(rig, "/printers/SIM1", "first.gcode");
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.data["queued"], false);
  EXPECT_TRUE(first.data["place"].is_null());
  EXPECT_EQ(first.data["jexserial"]["printer"], "SIM1");
  WaitUntilPrinting(rig, "SIM1", "first.gcode");

  // Sent while the printer prints: each waits, at its place.
  std::map<std::string, std::string> ids;
  int place = 0;
  for (const std::string name : {"a.gcode", "b.gcode", "c.gcode"}) {
    const Reply queued = UploadToPrint(rig, "/printers/SIM1", name);
    ASSERT_EQ(queued.status, 201) << queued.body;
    EXPECT_EQ(queued.data["queued"], true) << queued.body;
    EXPECT_EQ(queued.data["place"], ++place) << queued.body;
    EXPECT_EQ(queued.data["jexserial"]["queue"], "/printers/SIM1/queue");
    EXPECT_EQ(queued.data["effectivePrint"], true);
    ids[name] = queued.data["jexserial"]["id"];
  }
  Reply queue = rig.Get("/printers/SIM1/queue");
  ASSERT_EQ(queue.status, 200);
  EXPECT_EQ(QueueNames(queue.data), (std::vector<std::string>{"first.gcode", "a.gcode", "b.gcode", "c.gcode"}));
  EXPECT_EQ(QueuePlaces(queue.data), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(queue.data["queue"][0]["state"], "printing");
  EXPECT_EQ(queue.data["queue"][0]["printer"], "SIM1");
  EXPECT_EQ(queue.data["queue"][1]["state"], "queued");
  // The printer's own listing carries its queue.
  EXPECT_EQ(rig.Get("/printers/SIM1").data["queue"], queue.data["queue"]);

  // c to the front, a out of the queue.
  const Reply front = rig.PostJson("/printers/SIM1/queue/" + ids["c.gcode"], R"({"command": "front"})");
  ASSERT_EQ(front.status, 200) << front.body;
  EXPECT_EQ(QueueNames(front.data), (std::vector<std::string>{"first.gcode", "c.gcode", "a.gcode", "b.gcode"}));
  EXPECT_EQ(rig.Delete("/printers/SIM1/queue/" + ids["a.gcode"]).status, 204);
  queue = rig.Get("/printers/SIM1/queue");
  EXPECT_EQ(QueueNames(queue.data), (std::vector<std::string>{"first.gcode", "c.gcode", "b.gcode"}));
  EXPECT_EQ(QueuePlaces(queue.data), (std::vector<int>{0, 1, 2}));
  // Taken out, it is kept, not printed.
  const Reply kept = rig.Get("/printers/SIM1/api/files/local/a.gcode");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(kept.data["jexserial"]["state"], "stored");
  EXPECT_NE(kept.data["jexserial"]["note"].get<std::string>().find("out of the queue"), std::string::npos);
  // What is not in the queue is 404; a command that is not "front" is 400.
  EXPECT_EQ(rig.Delete("/printers/SIM1/queue/" + ids["a.gcode"]).status, 404);
  EXPECT_EQ(rig.PostJson("/printers/SIM1/queue/" + ids["a.gcode"], R"({"command": "front"})").status, 404);
  EXPECT_EQ(rig.PostJson("/printers/SIM1/queue/" + ids["b.gcode"], R"({"command": "last"})").status, 400);
  EXPECT_EQ(rig.Get("/printers/NOPE/queue").status, 404);
  EXPECT_EQ(rig.Get("/printers/SIM1/queue", "").status, 401);

  // Each one starts once the printer reports the end of the one before.
  Release(rig, 0, "SIM1", "first.gcode");
  WaitUntilPrinting(rig, "SIM1", "c.gcode");
  EXPECT_EQ(QueueNames(rig.Get("/printers/SIM1/queue").data), (std::vector<std::string>{"c.gcode", "b.gcode"}));
  Release(rig, 0, "SIM1", "c.gcode");
  Release(rig, 0, "SIM1", "b.gcode");
  EXPECT_EQ(ReceivedJobs(rig.sim(0)), (std::vector<std::string>{"first.gcode", "c.gcode", "b.gcode"}));
  for (const auto& upload : rig.sim(0).uploads()) EXPECT_TRUE(upload.ok()) << rig.sim(0).summaryJson();
  EXPECT_TRUE(rig.Get("/printers/SIM1/queue").data["queue"].empty());
  // The kept one prints when asked.
  const Reply again = rig.PostJson("/printers/SIM1/api/files/local/a.gcode", R"({"command": "select", "print": true})");
  EXPECT_EQ(again.status, 204) << again.body;
  Release(rig, 0, "SIM1", "a.gcode");
  EXPECT_EQ(ReceivedJobs(rig.sim(0)).back(), "a.gcode");
}

TEST(print_queue, a_kept_job_asked_to_print_while_the_printer_is_busy_waits_and_without_the_queue_is_refused) {
  ServerRig rig({HoldingPrinter("SIM1")});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  ASSERT_EQ(rig.Upload("", "kept.gcode", MarkedJob("kept.gcode"), {{"print", "false"}}).status, 201);
  ASSERT_EQ(UploadToPrint(rig, "", "busy.gcode").status, 201);
  WaitUntilPrinting(rig, "SIM1", "busy.gcode");
  const Reply waits = rig.PostJson("/api/files/local/kept.gcode", R"({"command": "select", "print": true})");
  EXPECT_EQ(waits.status, 202) << waits.body;
  EXPECT_EQ(waits.data["queued"], true);
  EXPECT_EQ(waits.data["place"], 1);
  // Asked again, it keeps its place.
  EXPECT_EQ(rig.PostJson("/api/files/local/kept.gcode", R"({"command": "select", "print": true})").data["place"], 1);
  Release(rig, 0, "SIM1", "busy.gcode");
  Release(rig, 0, "SIM1", "kept.gcode");
  EXPECT_EQ(ReceivedJobs(rig.sim(0)), (std::vector<std::string>{"busy.gcode", "kept.gcode"}));
  EXPECT_EQ(rig.Stop(), 0);

  // --no-queue: OctoPrint's answer, and nothing kept of the upload.
  ASSERT_TRUE(rig.Start({"--no-queue"}));
  rig.WaitUntilReady("SIM1");
  ASSERT_EQ(UploadToPrint(rig, "", "busy2.gcode").status, 201);
  WaitUntilPrinting(rig, "SIM1", "busy2.gcode");
  const Reply refused = UploadToPrint(rig, "", "refused.gcode");
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(refused.data["reason"], "busy");
  EXPECT_EQ(rig.Get("/api/files/local/refused.gcode").status, 404);
  const Reply kept = rig.PostJson("/api/files/local/kept.gcode", R"({"command": "select", "print": true})");
  EXPECT_EQ(kept.status, 409) << kept.body;
  EXPECT_FALSE(rig.Get("/printers/SIM1/queue").data["enabled"].get<bool>());
  Release(rig, 0, "SIM1", "busy2.gcode");
  EXPECT_EQ(ReceivedJobs(rig.sim(0)).size(), 3u);
}

TEST(print_queue, the_queue_survives_a_restart_waits_for_the_printer_to_be_seen_free_and_never_resends_the_interrupted_job) {
  ServerRig rig({HoldingPrinter("SIM1")});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  ASSERT_EQ(UploadToPrint(rig, "", "running.gcode").status, 201);
  WaitUntilPrinting(rig, "SIM1", "running.gcode");
  ASSERT_EQ(UploadToPrint(rig, "", "q1.gcode").data["place"], 1);
  ASSERT_EQ(UploadToPrint(rig, "", "q2.gcode").data["place"], 2);
  EXPECT_EQ(rig.Stop(), 0) << rig.ServerLog();

  // The printer still prints the job the server left it.
  ASSERT_TRUE(rig.Start());
  const Reply queue = rig.Get("/printers/SIM1/queue");
  ASSERT_EQ(queue.status, 200);
  EXPECT_EQ(QueueNames(queue.data), (std::vector<std::string>{"q1.gcode", "q2.gcode"})) << queue.body;
  EXPECT_EQ(QueuePlaces(queue.data), (std::vector<int>{1, 2}));
  const json interrupted = rig.Get("/api/files/local/running.gcode").data;
  EXPECT_EQ(interrupted["jexserial"]["state"], "interrupted") << interrupted.dump(2);
  // Several looks at the busy printer, and nothing sent.
  const uint32_t queries = rig.sim(0).counters().statusQueries;
  EXPECT_TRUE(rig.sim(0).waitFor([&](const jex::sim::Counters& c) { return c.statusQueries >= queries + 3; },
                                 std::chrono::seconds(60)));
  EXPECT_EQ(rig.sim(0).counters().uploadsStarted, 1u);
  EXPECT_EQ(rig.Get("/printers/SIM1").data["connection"]["state"], "busy");
  EXPECT_NE(rig.ServerLog().find("kept job 'q1.gcode'"), std::string::npos) << rig.ServerLog();

  // The printer finishes it: the queue goes on, in its order.
  rig.sim(0).setState(10);
  Release(rig, 0, "SIM1", "q1.gcode");
  Release(rig, 0, "SIM1", "q2.gcode");
  EXPECT_EQ(ReceivedJobs(rig.sim(0)), (std::vector<std::string>{"running.gcode", "q1.gcode", "q2.gcode"}));
  // The interrupted job stays kept and is never sent again on its own.
  EXPECT_EQ(rig.Get("/api/files/local/running.gcode").data["jexserial"]["state"], "interrupted");
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
