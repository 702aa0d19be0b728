// Uploads go through the checks `jexprint print` makes on a job file: an
// empty job, NUL bytes and bytes that are not text are refused with 422 and
// a reason a program can act on, and nothing is stored or sent to the
// printer. And the labels of the jobs a printer keeps while one prints.
// Sent with curl, as PrusaSlicer's libcurl sends them.
#ifndef _WIN32
#include <gtest/gtest.h>

#include "curl_reply.h"
#include "hresult_text.h"
#include "server_rig.h"

namespace jexprint::test {
namespace {

CurlReply Upload(const ServerRig& rig, const std::string& file, const std::string& name, bool print) {
  return CurlForReply({"-H", "X-Api-Key: " + rig.key(), "-F", std::string("print=") + (print ? "true" : "false"), "-F",
                       "path=", "-F", "file=@" + file + ";filename=" + name + ";type=application/octet-stream",
                       rig.url() + "/api/files/local"});
}

CurlReply Get(const ServerRig& rig, const std::string& path) {
  return CurlForReply({"-H", "X-Api-Key: " + rig.key(), rig.url() + path});
}

TEST(upload_checks, jobs_print_would_refuse_are_refused_with_a_reason_and_nothing_is_stored_or_sent) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  // Bytes above ASCII that form no UTF-8 text (and no NUL).
  std::string random;
  for (uint32_t i = 0; i < 200000; ++i) random.push_back(static_cast<char>(0x80 + ((i * 2654435761u) >> 13) % 0x7F));
  // A large job whose NUL byte comes late: refused as it arrives.
  std::string lateNul = JobOfSize(4 << 20);
  lateNul[3 << 20] = '\0';
  struct Case {
    const char* name;
    std::string content;
    const char* reason;
    const char* sentence;
  };
  const Case cases[] = {
      {"empty", "", "empty", "is empty: there is nothing to print"},
      {"nul", std::string("G28\nG1 X10 Y10\n\0\0\0\0", 18), "nul-bytes", "holds NUL bytes (the first on line 3)"},
      {"late-nul", lateNul, "nul-bytes", "holds NUL bytes"},
      {"random", random, "not-text", "% of its bytes are not printable text"},
  };
  for (const Case& c : cases) {
    for (const bool print : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (print ? ", to print" : ", to store"));
      const std::string file = rig.dir().File(std::string(c.name) + ".gcode");
      jex::test::WriteTextFile(file, c.content);
      const CurlReply reply = Upload(rig, file, std::string(c.name) + ".gcode", print);
      EXPECT_EQ(reply.status, 422) << reply.body;
      ASSERT_TRUE(reply.data.is_object()) << reply.body;
      EXPECT_EQ(reply.data.value("reason", ""), c.reason) << reply.body;
      const std::string sentence = reply.data.value("error", "");
      EXPECT_NE(sentence.find(c.sentence), std::string::npos) << sentence;
      EXPECT_NE(sentence.find("nothing was stored"), std::string::npos) << sentence;
      // As `print` says of the same file, alone.
      const ProgramResult direct =
          RunProgram(JEXPRINT_PROGRAM, {"print", file, "--port", "NOSUCH"}, rig.env(), 60000);
      EXPECT_EQ(direct.code, kExitJobFile) << direct.out;
    }
  }
  EXPECT_TRUE(rig.SpoolFiles("SIM1").empty()) << json(rig.SpoolFiles("SIM1")).dump();
  EXPECT_EQ(Get(rig, "/api/files/local").data["files"].size(), 0u);
  EXPECT_TRUE(rig.sim(0).uploads().empty()) << "the printer was sent something";
  EXPECT_NE(rig.ServerLog().find("upload refused (422)"), std::string::npos) << rig.ServerLog();

  // The printer is free, and a job goes through.
  const std::string good = rig.dir().File("good.gcode");
  jex::test::WriteTextFile(good, JobOfSize(30000));
  const CurlReply accepted = Upload(rig, good, "good.gcode", true);
  EXPECT_EQ(accepted.status, 201) << accepted.body;
  EXPECT_EQ(rig.WaitForJobEnd("SIM1")["outcome"], "completed");
  EXPECT_TRUE(rig.sim(0).lastUpload().ok());
}

TEST(job_labels, a_printing_job_is_labelled_printing_in_the_files_and_among_the_printers_kept_jobs) {
  ServerRig rig({RigPrinter{"plain", "SIM1", [](jex::sim::Settings& s) {
                   s.statesAfterUpload = std::vector<int>(400, 2);  // printing for a long while
                 }}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  const std::string stored = rig.dir().File("stored.gcode");
  const std::string running = rig.dir().File("running.gcode");
  jex::test::WriteTextFile(stored, JobOfSize(10000));
  jex::test::WriteTextFile(running, JobOfSize(10000));
  ASSERT_EQ(Upload(rig, stored, "stored.gcode", false).status, 201);
  ASSERT_EQ(Upload(rig, running, "running.gcode", true).status, 201);
  rig.WaitForPrinter("SIM1", [](const json& p) { return JobStage(p) == "printing"; });

  const CurlReply files = Get(rig, "/api/files/local");
  ASSERT_EQ(files.status, 200) << files.body;
  std::map<std::string, std::string> labels;
  for (const auto& file : files.data["files"]) labels[file["name"]] = file["jexserial"]["state"];
  EXPECT_EQ(labels, (std::map<std::string, std::string>{{"running.gcode", "printing"}, {"stored.gcode", "stored"}}))
      << files.body;

  const CurlReply printer = Get(rig, "/printers/SIM1");
  ASSERT_EQ(printer.status, 200) << printer.body;
  labels.clear();
  for (const auto& job : printer.data["storedJobs"]) labels[job["name"]] = job["state"];
  EXPECT_EQ(labels, (std::map<std::string, std::string>{{"running.gcode", "printing"}, {"stored.gcode", "stored"}}))
      << printer.body;

  const CurlReply cancel = CurlForReply({"-H", "X-Api-Key: " + rig.key(), "-H", "Content-Type: application/json", "-d",
                                         R"({"command": "cancel"})", rig.url() + "/api/job"});
  EXPECT_EQ(cancel.status, 204) << cancel.body;
  EXPECT_EQ(rig.WaitForJobEnd("SIM1")["outcome"], "cancelled");
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
