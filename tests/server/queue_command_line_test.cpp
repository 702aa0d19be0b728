// The command line as lpq and lprm users expect it: `jexprint queue` lists
// the jobs with their ids, names, states and places; `jexprint cancel
// JOB-ID` takes a waiting job out of its queue or cancels the running one;
// `jexprint status` without a port shows every printer and pool; `print`
// to a busy printer waits in the queue and then follows the job; --json for
// each. Without a server they say what they can.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <sstream>

#include "hresult_text.h"
#include "queue_fixture.h"

namespace jexprint::test {
namespace {

// Parsing runs with exceptions off, so a line that is not JSON gives a discarded value, fails
// is_object and is skipped. Plain text among the output therefore does not disturb the callers,
// which see the objects in the order they were printed.
std::vector<json> JsonLinesOf(const std::string& text) {
  std::vector<json> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const json object = json::parse(line, nullptr, false);
    if (object.is_object()) objects.push_back(object);
  }
  return objects;
}

TEST(queue_command_line, queue_cancel_and_status_speak_to_the_server) {
  ServerRig rig({HoldingPrinter("SIM1"), HoldingPrinter("SIM2")});
  ASSERT_TRUE(rig.Start({"--pool", "pair=SIM1,SIM2"}));
  rig.WaitUntilReady("SIM1");
  rig.WaitUntilReady("SIM2");

  const CliRun idle = RunCli(rig, {"status"});
  EXPECT_EQ(idle.code, kExitOk) << idle.out << idle.err;
  EXPECT_NE(idle.out.find("serves 2 printers and 1 pool"), std::string::npos) << idle.out;
  EXPECT_NE(idle.out.find("SIM1"), std::string::npos);
  EXPECT_NE(idle.out.find("free for a job"), std::string::npos) << idle.out;
  EXPECT_NE(idle.out.find("pool pair"), std::string::npos) << idle.out;
  EXPECT_NE(idle.out.find("2 of 2 printers free"), std::string::npos) << idle.out;

  // One job runs on SIM1, two wait behind it.
  ASSERT_EQ(rig.Upload("/printers/SIM1", "running.gcode", MarkedJob("running.gcode"), {{"print", "true"}}).status, 201);
  // Once this returns, running.gcode is the active job, so the next two uploads can only wait
  // behind it, at places 1 and 2.
  WaitUntilPrinting(rig, "SIM1", "running.gcode");
  const std::string waiting1 =
      rig.Upload("/printers/SIM1", "first.gcode", MarkedJob("first.gcode"), {{"print", "true"}}).data["jexserial"]["id"];
  const std::string waiting2 =
      rig.Upload("/printers/SIM1", "second.gcode", MarkedJob("second.gcode"), {{"print", "true"}}).data["jexserial"]["id"];
  // The id comes from the printer's current job, because only the status of that upload's answer
  // was kept.
  const std::string running = rig.Get("/printers/SIM1").data["job"]["id"];

  const CliRun queue = RunCli(rig, {"queue", "--port", "SIM1"});
  EXPECT_EQ(queue.code, kExitOk) << queue.err;
  EXPECT_NE(queue.out.find("Printer SIM1 (port SIM1"), std::string::npos) << queue.out;
  EXPECT_NE(queue.out.find("Rank"), std::string::npos) << queue.out;
  // The rank column is eight characters wide: "active" with two spaces, or "1" with seven.
  // Searching for rank and id together proves that they stand on the same row.
  const auto activeAt = queue.out.find("active  " + running);
  const auto firstAt = queue.out.find("1       " + waiting1);
  const auto secondAt = queue.out.find("2       " + waiting2);
  // These must be fatal. npos is the largest value of its type, so a missing second row would
  // still satisfy the comparison firstAt < secondAt below.
  ASSERT_NE(activeAt, std::string::npos) << queue.out;
  ASSERT_NE(firstAt, std::string::npos) << queue.out;
  ASSERT_NE(secondAt, std::string::npos) << queue.out;
  EXPECT_LT(activeAt, firstAt);
  EXPECT_LT(firstAt, secondAt);
  EXPECT_NE(queue.out.find("printing"), std::string::npos);
  EXPECT_NE(queue.out.find("queued"), std::string::npos);
  EXPECT_NE(queue.out.find("second.gcode"), std::string::npos);
  // Every queue: both printers and the pool.
  const CliRun all = RunCli(rig, {"queue"});
  EXPECT_NE(all.out.find("Printer SIM2"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("Pool pair (SIM1, SIM2)"), std::string::npos) << all.out;
  // --json: one object per queue, the server's entries.
  const CliRun listed = RunCli(rig, {"--json", "queue", "--port", "SIM1"});
  const auto objects = JsonLinesOf(listed.out);
  // At least two objects are needed: the queue itself and the closing exit event, which back()
  // reads further down.
  ASSERT_GE(objects.size(), 2u) << listed.out;
  EXPECT_EQ(objects[0]["event"], "queue");
  EXPECT_EQ(objects[0]["printer"], "SIM1");
  // The running job is entry 0 and the waiting ones follow. Places count the waiting jobs from 1,
  // so entry 1 is first.gcode at place 1.
  ASSERT_EQ(objects[0]["queue"].size(), 3u);
  EXPECT_EQ(objects[0]["queue"][1]["id"], waiting1);
  EXPECT_EQ(objects[0]["queue"][1]["place"], 1);
  EXPECT_EQ(objects.back()["event"], "exit");
  // A pool that does not exist and a contradictory choice of target have different exit codes:
  // naming both a port and a pool is a usage error.
  EXPECT_EQ(RunCli(rig, {"queue", "--pool", "nope"}).code, kExitNoPrinter);
  EXPECT_EQ(RunCli(rig, {"queue", "--port", "SIM1", "--pool", "pair"}).code, kExitUsage);

  // The one-screen status shows the queue's length.
  const CliRun busy = RunCli(rig, {"status"});
  EXPECT_NE(busy.out.find("busy with the job 'running.gcode'"), std::string::npos) << busy.out;
  EXPECT_NE(busy.out.find("2 waiting"), std::string::npos) << busy.out;
  const auto statuses = JsonLinesOf(RunCli(rig, {"--json", "status"}).out);
  // Objects of other kinds, such as the exit event, add to neither count.
  int printers = 0, pools = 0;
  for (const json& object : statuses) {
    printers += object["event"] == "status" ? 1 : 0;
    pools += object["event"] == "pool" ? 1 : 0;
  }
  EXPECT_EQ(printers, 2);
  EXPECT_EQ(pools, 1);

  // lprm: a waiting job is taken out of its queue...
  const CliRun removed = RunCli(rig, {"cancel", waiting1});
  EXPECT_EQ(removed.code, kExitOk) << removed.out << removed.err;
  EXPECT_NE(removed.out.find("Took the job 'first.gcode' (" + waiting1 + ") out of the queue"), std::string::npos)
      << removed.out;
  // The listing includes the active job, so two names remain of three: the one being printed and
  // the one still waiting.
  EXPECT_EQ(QueueNames(rig.Get("/printers/SIM1/queue").data),
            (std::vector<std::string>{"running.gcode", "second.gcode"}));
  // ...the running one is cancelled, and the next one starts.
  const CliRun cancelled = RunCli(rig, {"--json", "cancel", running});
  EXPECT_EQ(cancelled.code, kExitOk) << cancelled.out << cancelled.err;
  // Starting from false makes the test fail also when no cancel event is printed at all.
  bool told = false;
  for (const json& object : JsonLinesOf(cancelled.out))
    if (object["event"] == "cancel") told = object["printerTold"] == true && object["job"]["outcome"] == "cancelled";
  EXPECT_TRUE(told) << cancelled.out;
  // The server's word is not enough here: the virtual printer itself must have counted a cancel.
  // Index 0 is SIM1, the first printer given to the rig.
  EXPECT_GE(rig.sim(0).counters().cancels, 1u);
  // With first.gcode gone, second.gcode is next in line. Waiting for it here also gives the later
  // cancel by port a job to act on.
  WaitUntilPrinting(rig, "SIM1", "second.gcode");
  // A job that does not exist, and one that has ended.
  EXPECT_EQ(RunCli(rig, {"cancel", "20990101-000000-000000-0000"}).code, kExitFailure);
  // Cancelling a job that has already ended succeeds with a remark, whereas an unknown id is a
  // failure.
  const CliRun ended = RunCli(rig, {"cancel", running});
  EXPECT_EQ(ended.code, kExitOk);
  EXPECT_NE(ended.out.find("nothing to cancel"), std::string::npos) << ended.out;
  // `cancel --port` still cancels the printer's job.
  const CliRun byPort = RunCli(rig, {"cancel", "--port", "SIM1"});
  EXPECT_EQ(byPort.code, kExitOk) << byPort.out << byPort.err;
  EXPECT_NE(byPort.out.find("ended: Cancelled"), std::string::npos) << byPort.out;
  // first.gcode is absent, which shows that a job removed while waiting is not sent to the
  // printer.
  EXPECT_EQ(ReceivedJobs(rig.sim(0)), (std::vector<std::string>{"running.gcode", "second.gcode"}));
}

// Both halves keep SIM1 occupied. In the first, a print aimed at SIM1 has to wait its turn; in the
// second, a print to the pool goes to SIM2 instead.
TEST(queue_command_line, print_to_a_busy_printer_or_a_pool_waits_in_the_queue_and_follows_the_job) {
  ServerRig rig({HoldingPrinter("SIM1"), HoldingPrinter("SIM2")});
  ASSERT_TRUE(rig.Start({"--pool", "pair=SIM1,SIM2"}));
  rig.WaitUntilReady("SIM1");
  rig.WaitUntilReady("SIM2");
  ASSERT_EQ(rig.Upload("/printers/SIM1", "first.gcode", MarkedJob("first.gcode"), {{"print", "true"}}).status, 201);
  WaitUntilPrinting(rig, "SIM1", "first.gcode");
  jex::test::WriteTextFile(rig.dir().File("later.gcode"), MarkedJob("later.gcode"));
  auto env = rig.env();
  env["JEX_SPOOL_DIR"] = rig.spoolDir();
  // RunCli would return only after the program has ended, but this print can end only after the
  // test releases the job ahead of it. So it runs as a separate process while the test goes on.
  Subprocess print;
  ASSERT_TRUE(print.Start(JEXPRINT_PROGRAM, {"print", rig.dir().File("later.gcode"), "--port", "SIM1", "--timeout", "240"},
                          env, rig.dir().File("later.err")));
  std::string line;
  // first.gcode must stay held until this message is seen; released earlier, it could free the
  // printer before the new job had to wait. The loop also stops when ReadLine fails, which leaves
  // waits false.
  bool waits = false;
  while (!waits && print.ReadLine(line, 60000)) waits = line.find("Waiting in the queue at place 1.") != std::string::npos;
  EXPECT_TRUE(waits) << jex::test::ReadTextFile(rig.dir().File("later.err"));
  Release(rig, 0, "SIM1", "first.gcode");
  // No extra wait is needed between the two calls, since Release first waits until the job it
  // names is printing.
  Release(rig, 0, "SIM1", "later.gcode");
  // This returns only what follows the lines already consumed above, so the final message is
  // looked for after the waiting message.
  const std::string rest = print.ReadAll(60000);
  EXPECT_EQ(print.Wait(30000), kExitOk) << rest << jex::test::ReadTextFile(rig.dir().File("later.err"));
  EXPECT_NE(rest.find("The job is printed."), std::string::npos) << rest;

  // To the pool: the free printer takes it at once.
  jex::test::WriteTextFile(rig.dir().File("pooled.gcode"), MarkedJob("pooled.gcode"));
  // SIM1 is occupied again, which leaves SIM2 as the only member of the pool that can take the
  // job.
  ASSERT_EQ(rig.Upload("/printers/SIM1", "hold.gcode", MarkedJob("hold.gcode"), {{"print", "true"}}).status, 201);
  WaitUntilPrinting(rig, "SIM1", "hold.gcode");
  Subprocess pooled;
  ASSERT_TRUE(pooled.Start(JEXPRINT_PROGRAM, {"print", rig.dir().File("pooled.gcode"), "--pool", "pair"}, env,
                           rig.dir().File("pooled.err")));
  WaitUntilPrinting(rig, "SIM2", "pooled.gcode");
  // The index counts the rig's printers in the order given at the top, so 1 is SIM2.
  Release(rig, 1, "SIM2", "pooled.gcode");
  const std::string pooledOut = pooled.ReadAll(60000);
  EXPECT_EQ(pooled.Wait(30000), kExitOk) << pooledOut << jex::test::ReadTextFile(rig.dir().File("pooled.err"));
  EXPECT_NE(pooledOut.find("for the printer SIM2"), std::string::npos) << pooledOut;
  Release(rig, 0, "SIM1", "hold.gcode");
  EXPECT_EQ(RunCli(rig, {"print", rig.dir().File("pooled.gcode"), "--pool", "nope"}).code, kExitNoPrinter);
}

// The rig is never started here, so its printers exist but no server does. They are plain printers
// without the holding setup, and can therefore answer that they are ready.
TEST(queue_command_line, without_a_server_queue_says_so_status_asks_every_printer_and_a_job_id_needs_a_server) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}, RigPrinter{"plain", "SIM2", {}}});
  const CliRun queue = RunCli(rig, {"queue"});
  EXPECT_EQ(queue.code, kExitOk) << queue.err;
  // Listing queues without a server still succeeds and explains itself on standard output.
  // Cancelling by id, further down, fails and writes to the error output.
  EXPECT_NE(queue.out.find("No print server runs on this machine"), std::string::npos) << queue.out;
  const CliRun status = RunCli(rig, {"status"});
  EXPECT_EQ(status.code, kExitOk) << status.out << status.err;
  EXPECT_NE(status.out.find("SIM1  "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("SIM2  "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("ready: it answered that it can take a job"), std::string::npos) << status.out;
  // An object counts only if it is a status event and reports ready, so two means that both
  // printers answered.
  int ready = 0;
  for (const json& object : JsonLinesOf(RunCli(rig, {"--json", "status"}).out))
    ready += object["event"] == "status" && object["ready"] == true ? 1 : 0;
  EXPECT_EQ(ready, 2);
  const CliRun cancel = RunCli(rig, {"cancel", "20990101-000000-000000-0000"});
  EXPECT_EQ(cancel.code, kExitFailure);
  EXPECT_NE(cancel.err.find("no print server runs on this machine"), std::string::npos) << cancel.err;
  // With neither a job id nor a port there is nothing to act on, which is a usage error.
  EXPECT_EQ(RunCli(rig, {"cancel"}).code, kExitUsage);
  // none.gcode was not written and no pool exists either. The exit code shows that the missing job
  // file is what gets reported.
  EXPECT_EQ(RunCli(rig, {"print", rig.dir().File("none.gcode"), "--pool", "pair"}).code, kExitJobFile);
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
