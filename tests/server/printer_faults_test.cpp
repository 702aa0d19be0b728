// Several printers behind one server, and printers that misbehave: busy,
// unplugged in the middle of a job, never answering. The server survives
// each, and every other printer's state stays right.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <thread>

#include "server_rig.h"

namespace jexprint::test {
namespace {

using jex::sim::Event;
using jex::sim::Fault;
using jex::sim::FaultKind;

Fault MakeFault(FaultKind kind, Event at, int64_t packet = -1) {
  Fault fault;
  fault.kind = kind;
  fault.at = at;
  fault.packet = packet;
  return fault;
}

// A plus-series printer that waits 150 ms before each reply: each full packet
// waits for its "ok", so an upload of a few hundred kilobytes lasts seconds.
RigPrinter SlowPrinter(const std::string& port) {
  return {"plus", port, [](jex::sim::Settings& s) { s.replyDelayMs = 150; }};
}

TEST(printer_faults, several_printers_each_under_its_own_prefix_and_a_listing) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}, RigPrinter{"professional", "SIM2", [](jex::sim::Settings& s) {
                                                    s.nozzle = "210";
                                                    s.bed = "90";
                                                  }}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  const json professional = rig.WaitUntilReady("SIM2");

  const Reply list = rig.Get("/printers");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.data["printers"].size(), 2u);
  EXPECT_EQ(list.data["printers"][0]["id"], "SIM1");
  EXPECT_EQ(list.data["printers"][0]["path"], "/printers/SIM1/");
  EXPECT_EQ(list.data["printers"][1]["model"], professional["model"]);
  // The professional model reports the temperatures of its material.
  EXPECT_EQ(professional["temperatures"]["extruder"], 210) << professional.dump(2);
  EXPECT_EQ(professional["temperatures"]["bed"], 90);
  EXPECT_FALSE(professional["materials"].empty());
  const Reply printer = rig.Get("/printers/SIM2/api/printer");
  ASSERT_EQ(printer.status, 200);
  EXPECT_EQ(printer.data["temperature"]["tool0"]["target"], 210);
  EXPECT_EQ(printer.data["temperature"]["bed"]["target"], 90);
  EXPECT_TRUE(rig.Get("/printers/SIM1/api/printer").data["temperature"].empty());

  // With two printers the root cannot guess which one a slicer means.
  const Reply root = rig.Get("/api/version");
  EXPECT_EQ(root.status, 404);
  EXPECT_NE(root.data["error"].get<std::string>().find("/printers/SIM1/"), std::string::npos) << root.body;
  EXPECT_EQ(rig.Get("/printers/SIM2/api/version").status, 200);
  EXPECT_EQ(rig.Get("/printers/NOPE/api/version").status, 404);
  const Reply connection = rig.Get("/printers/SIM1/api/connection");
  ASSERT_EQ(connection.status, 200);
  EXPECT_EQ(connection.data["current"]["state"], "Operational");
  EXPECT_EQ(connection.data["current"]["port"], rig.dir().File("ttySIM1"));
  EXPECT_EQ(connection.data["current"]["baudrate"], 115200);
}

// Without the queue, as OctoPrint does (the queue has tests of its own).
TEST(printer_faults, without_the_queue_a_busy_printer_refuses_a_second_job_with_409_and_keeps_nothing_of_it) {
  ServerRig rig({SlowPrinter("SIM1")});
  ASSERT_TRUE(rig.Start({"--no-queue"}));
  rig.WaitUntilReady("SIM1");
  const Reply first = rig.Upload("/printers/SIM1", "first.gcode", JobOfSize(300000), {{"print", "true"}});
  ASSERT_EQ(first.status, 201) << first.body << rig.ServerLog();
  rig.WaitForPrinter("SIM1", [](const json& p) { return JobStage(p) == "sending"; });

  // "print" before the file (PrusaSlicer's order) is refused before the
  // file is received; after it (Cura's order), once it is.
  for (const bool printFirst : {true, false}) {
    std::vector<FormPart> parts;
    if (printFirst) parts.push_back({"print", "true", "", ""});
    parts.push_back({"file", JobOfSize(50000), "second.gcode", "application/octet-stream"});
    if (!printFirst) parts.push_back({"print", "true", "", ""});
    const Reply second = rig.PostForm("/api/files/local", parts, rig.key());
    ASSERT_NE(second.status, 0) << second.error;
    EXPECT_EQ(second.status, 409) << second.body;
    const json error = json::parse(second.body);
    EXPECT_NE(error["error"].get<std::string>().find("busy"), std::string::npos) << second.body;
  }
  // Only the running job is in the spool.
  for (const auto& file : rig.SpoolFiles("SIM1")) EXPECT_EQ(file.find("second"), std::string::npos) << file;
  const Reply files = rig.Get("/api/files");
  ASSERT_EQ(files.status, 200);
  ASSERT_EQ(files.data["files"].size(), 1u) << files.body;
  EXPECT_EQ(files.data["files"][0]["name"], "first.gcode");
  // A job only stored (no "print") is taken while the printer is busy.
  EXPECT_EQ(rig.Upload("", "later.gcode", JobOfSize(10000), {{"print", "false"}}).status, 201);

  const json job = rig.WaitForJobEnd("SIM1");
  EXPECT_EQ(job["outcome"], "completed") << job.dump(2);
  EXPECT_EQ(rig.sim(0).uploads().size(), 1u);
}

TEST(printer_faults, a_printer_unplugged_mid_job_keeps_the_job_and_the_other_printer_prints_on) {
  ServerRig rig({RigPrinter{"plain", "SIM1", [](jex::sim::Settings& s) {
                   s.faults.push_back(MakeFault(FaultKind::HangUp, Event::Packet, 3));
                 }},
                 SlowPrinter("SIM2")});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  rig.WaitUntilReady("SIM2");
  ASSERT_EQ(rig.Upload("/printers/SIM2", "steady.gcode", JobOfSize(120000), {{"print", "true"}}).status, 201);
  ASSERT_EQ(rig.Upload("/printers/SIM1", "doomed.gcode", JobOfSize(120000), {{"print", "true"}}).status, 201);

  const json doomed = rig.WaitForJobEnd("SIM1");
  EXPECT_EQ(doomed["outcome"], "upload-stopped") << doomed.dump(2);
  EXPECT_LT(doomed["sent"].get<uint64_t>(), doomed["total"].get<uint64_t>());
  // The printer is gone, and the server says so.
  const json gone = rig.WaitForPrinter("SIM1", [](const json& p) { return p["connection"]["state"] == "offline"; });
  EXPECT_NE(gone["connection"]["text"].get<std::string>().find("unplugged"), std::string::npos) << gone.dump(2);
  EXPECT_EQ(rig.Get("/printers/SIM1/api/printer").status, 409);
  // The job was not delivered: it stays in the spool, to be sent again.
  ASSERT_EQ(gone["storedJobs"].size(), 1u) << gone.dump(2);
  EXPECT_EQ(gone["storedJobs"][0]["name"], "doomed.gcode");
  EXPECT_NE(gone["storedJobs"][0]["note"].get<std::string>().find("upload stopped"), std::string::npos);

  // The other printer's job went on as if nothing had happened.
  const json steady = rig.WaitForJobEnd("SIM2");
  EXPECT_EQ(steady["outcome"], "completed") << steady.dump(2);
  EXPECT_TRUE(rig.sim(1).lastUpload().ok());
  EXPECT_EQ(rig.Get("/printers/SIM2").data["connection"]["state"], "operational");
  EXPECT_EQ(rig.Get("/api/version", "").status, 401);  // the server still answers
  EXPECT_EQ(rig.Stop(), 0) << rig.ServerLog();
}

TEST(printer_faults, a_printer_that_never_answers_is_not_operational_and_takes_no_job) {
  ServerRig rig({RigPrinter{"plain", "SIM1", [](jex::sim::Settings& s) {
                   s.faults.push_back(MakeFault(FaultKind::Silence, Event::Any));
                 }},
                 RigPrinter{"plain", "SIM2", {}}});
  ASSERT_TRUE(rig.Start({"--no-queue"}));
  rig.WaitUntilReady("SIM2");
  const json silent = rig.WaitForPrinter("SIM1", [](const json& p) { return p["connection"]["state"] == "busy"; });
  EXPECT_NE(silent["connection"]["text"].get<std::string>().find("does not answer"), std::string::npos);
  // Not offline (its device is there), not free either.
  EXPECT_EQ(silent["state"], "Busy");
  EXPECT_EQ(rig.Get("/printers/SIM1/api/printer").status, 409);
  const Reply refused = rig.Upload("/printers/SIM1", "job.gcode", JobOfSize(5000), {{"print", "true"}});
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_TRUE(rig.SpoolFiles("SIM1").empty());
  EXPECT_EQ(rig.sim(0).counters().uploadsEnded, 0u);
  // The answering printer prints meanwhile.
  ASSERT_EQ(rig.Upload("/printers/SIM2", "job.gcode", JobOfSize(5000), {{"print", "true"}}).status, 201);
  EXPECT_EQ(rig.WaitForJobEnd("SIM2")["outcome"], "completed");
}

TEST(printer_faults, a_cancel_during_the_upload_stops_it_and_tells_the_printer) {
  ServerRig rig({SlowPrinter("SIM1")});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  ASSERT_EQ(rig.Upload("", "long.gcode", JobOfSize(400000), {{"print", "true"}}).status, 201);
  rig.WaitForPrinter("SIM1", [](const json& p) {
    return JobStage(p) == "sending" && JobSent(p) > 16384;
  });
  const uint32_t cancelsBefore = rig.sim(0).counters().cancels;
  const Reply cancel = rig.PostJson("/api/job", R"({"command": "cancel"})");
  EXPECT_EQ(cancel.status, 204) << cancel.body;
  const json job = rig.WaitForJobEnd("SIM1");
  EXPECT_EQ(job["outcome"], "cancelled") << job.dump(2);
  EXPECT_LT(job["sent"].get<uint64_t>(), job["total"].get<uint64_t>()) << "the upload went on to its end";
  // The printer was told, and did not get the job whole.
  EXPECT_GT(rig.sim(0).counters().cancels, cancelsBefore) << rig.ServerLog() << rig.sim(0).summaryJson();
  ASSERT_FALSE(rig.sim(0).uploads().empty());
  EXPECT_NE(rig.sim(0).uploads().front().end, jex::sim::UploadEnd::Finished);
  // The cancelled job is kept as history, and the printer is free again.
  const Reply kept = rig.Get("/api/files/local/long.gcode");
  EXPECT_EQ(kept.data["jexserial"]["outcome"], "cancelled") << kept.body;
  EXPECT_EQ(kept.data["prints"]["failure"], 1) << kept.body;
  rig.WaitUntilReady("SIM1");
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
