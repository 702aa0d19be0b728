// The requests PrusaSlicer 2.5 (src/slic3r/Utils/OctoPrint.cpp, through
// libcurl) and Cura's OctoPrint connection (OctoPrintOutputDevice.py, through
// Qt) send to a printer host of the OctoPrint kind, replayed with curl against
// the server and the virtual printer.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <filesystem>

#include "curl_reply.h"
#include "server_rig.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

constexpr char kPrusaAgent[] = "PrusaSlicer/2.5.0";
constexpr char kCuraAgent[] = "Cura/5.3.0 OctoPrintPlugin/3.7.3";

// PrusaSlicer's test(): GET api/version with the key; the host is accepted
// when "api" is there and "text", if present, begins with "OctoPrint".
bool PrusaSlicerAcceptsHost(const std::string& host, const std::string& key) {
  const CurlReply version = CurlForReply({"-A", kPrusaAgent, "-H", "X-Api-Key: " + key, host + "/api/version"});
  if (version.status != 200 || !version.data.is_object() || !version.data.contains("api")) return false;
  return !version.data.contains("text") || version.data["text"].get<std::string>().rfind("OctoPrint", 0) == 0;
}

// PrusaSlicer's upload: the fields "print" and "path" and then the file, as
// curl's MIME API writes them.
CurlReply PrusaSlicerUpload(const std::string& host, const std::string& key, const std::string& file,
                            const std::string& uploadName, bool print) {
  return CurlForReply({"-A", kPrusaAgent, "-H", "X-Api-Key: " + key, "-F",
                       std::string("print=") + (print ? "true" : "false"), "-F", "path=", "-F",
                       "file=@" + file + ";filename=" + uploadName + ";type=application/octet-stream",
                       host + "/api/files/local"});
}

// Cura's upload: Qt's QHttpMultiPart with the parts path, file, select and
// print in that order (print after the file), each with its Content-
// Disposition and Content-Type headers, and the boundary quoted in the
// request's Content-Type.
CurlReply CuraUpload(const ServerRig& rig, const std::string& host, const std::string& key,
                     const std::string& content, const std::string& name) {
  const std::string boundary = "boundary_.oOo._MTY0NjE4NzQ0Nzg4MjUxMDI1NTg4MTE1MjM2NzQ=";
  std::string body;
  auto part = [&](const std::string& disposition, const std::string& type, const std::string& data) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\nContent-Type: " + type +
            "\r\n\r\n" + data + "\r\n";
  };
  part("name=\"path\"", "text/plain", "");
  part("name=\"file\"; filename=\"" + name + "\"", "application/octet-stream", content);
  part("name=\"select\"", "text/plain", "true");
  part("name=\"print\"", "text/plain", "true");
  body += "--" + boundary + "--\r\n";
  const std::string bodyFile = rig.dir().File("cura-body");
  jex::test::WriteTextFile(bodyFile, body);
  return CurlForReply({"-A", kCuraAgent, "-H", "X-Api-Key: " + key, "-H",
                       "Content-Type: multipart/form-data; boundary=\"" + boundary + "\"", "--data-binary",
                       "@" + bodyFile, host + "/api/files/local"},
                      rig.dir().File("cura-headers"));
}

CurlReply CuraGet(const std::string& host, const std::string& key, const std::string& endpoint) {
  return CurlForReply({"-A", kCuraAgent, "-H", "X-Api-Key: " + key, host + "/api/" + endpoint});
}

CurlReply CuraCommand(const std::string& host, const std::string& key, const std::string& endpoint,
                      const std::string& json) {
  return CurlForReply({"-A", kCuraAgent, "-H", "X-Api-Key: " + key, "-H", "Content-Type: application/json",
                       "--data-binary", json, host + "/api/" + endpoint});
}

TEST(slicer_requests, prusaslicer_checks_the_host_uploads_and_prints_and_the_job_is_followed_to_its_end) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  // One printer: the root answers, and so does the printer's own prefix.
  EXPECT_TRUE(PrusaSlicerAcceptsHost(rig.url(), rig.key()));
  EXPECT_TRUE(PrusaSlicerAcceptsHost(rig.url() + "/printers/SIM1", rig.key()));
  EXPECT_FALSE(PrusaSlicerAcceptsHost(rig.url(), "0123456789abcdef0123456789abcdef"));

  const std::string job = JobOfSize(40000);
  jex::test::WriteTextFile(rig.dir().File("part.gcode"), job);
  const CurlReply upload =
      PrusaSlicerUpload(rig.url() + "/printers/SIM1", rig.key(), rig.dir().File("part.gcode"), "part.gcode", true);
  ASSERT_EQ(upload.status, 201) << upload.body << rig.ServerLog();
  EXPECT_EQ(upload.data["done"], true);
  EXPECT_EQ(upload.data["files"]["local"]["name"], "part.gcode");
  EXPECT_EQ(upload.data["files"]["local"]["origin"], "local");
  EXPECT_EQ(upload.data["files"]["local"]["refs"]["resource"],
            rig.url() + "/printers/SIM1/api/files/local/part.gcode");
  EXPECT_EQ(upload.data["effectivePrint"], true);

  // The job's state as an OctoPrint client polls it, until the printer
  // reports the end.
  std::vector<std::string> states;
  json job_state;
  for (int i = 0; i < 600; ++i) {
    const CurlReply reply = CuraGet(rig.url(), rig.key(), "job");
    ASSERT_EQ(reply.status, 200);
    job_state = reply.data;
    const std::string state = job_state["state"];
    if (states.empty() || states.back() != state) states.push_back(state);
    if (state == "Operational" && job_state["jexserial"]["job"]["stage"] == "ended") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(states.back(), "Operational") << json(states).dump();
  EXPECT_NE(std::find(states.begin(), states.end(), "Printing"), states.end()) << json(states).dump();
  const json& ours = job_state["jexserial"]["job"];
  EXPECT_EQ(ours["outcome"], "completed") << job_state.dump(2);
  EXPECT_EQ(ours["percent"], 100);
  EXPECT_EQ(job_state["job"]["file"]["name"], "part.gcode");
  EXPECT_DOUBLE_EQ(job_state["progress"]["completion"].get<double>(), 100.0);
  // The printer's states after the upload, as the library reported them.
  std::vector<std::string> printerStates;
  for (const auto& entry : ours["states"]) printerStates.push_back(entry["status"]);
  EXPECT_EQ(printerStates, (std::vector<std::string>{"Printing", "Cooling", "Done", "Completed"})) << ours.dump(2);

  // The virtual printer received the whole job, intact.
  const auto upload_report = rig.sim(0).lastUpload();
  EXPECT_TRUE(upload_report.ok()) << rig.sim(0).summaryJson();
  // The job that /api/job names stays in the file list, with its print
  // counted, as a manager that offers a reprint expects.
  const CurlReply listed = CuraGet(rig.url(), rig.key(), "files/local");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.data["files"].size(), 1u) << listed.body;
  const json& file = listed.data["files"][0];
  EXPECT_EQ(file["name"], job_state["job"]["file"]["name"]) << listed.body;
  EXPECT_EQ(file["prints"]["success"], 1) << listed.body;
  EXPECT_EQ(file["prints"]["failure"], 0);
  EXPECT_EQ(file["prints"]["last"]["success"], true);
  EXPECT_EQ(file["jexserial"]["outcome"], "completed");
  EXPECT_EQ(rig.Stop(), 0) << rig.ServerLog();
}

TEST(slicer_requests, cura_checks_the_key_uploads_polls_and_a_second_client_cancels) {
  // Long enough a print that the cancel arrives while the printer works.
  ServerRig rig({RigPrinter{"duo", "SIM1", [](jex::sim::Settings& s) {
                   s.statesAfterUpload = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 5, 8, 10};
                 }}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  const std::string host = rig.url();
  // The key test of the connection dialog: GET api/settings.
  EXPECT_EQ(CuraGet(host, rig.key(), "settings").status, 200);
  EXPECT_EQ(CuraGet(host, "wrong-key-00000000000000000000000", "settings").status, 401);
  const CurlReply version = CuraGet(host, rig.key(), "version");
  EXPECT_EQ(version.status, 200);
  EXPECT_TRUE(version.data["server"].is_string());
  const CurlReply profiles = CuraGet(host, rig.key(), "printerprofiles");
  ASSERT_EQ(profiles.status, 200);
  EXPECT_EQ(profiles.data["profiles"]["_default"]["current"], true);
  EXPECT_EQ(CuraCommand(host, rig.key(), "login", R"({"passive": true})").status, 200);
  // The poll of the monitor: api/printer and api/job.
  const CurlReply idle = CuraGet(host, rig.key(), "printer");
  ASSERT_EQ(idle.status, 200) << idle.body;
  EXPECT_EQ(idle.data["state"]["flags"]["ready"], true);
  EXPECT_EQ(idle.data["state"]["flags"]["printing"], false);
  EXPECT_EQ(idle.data["state"]["text"], "Operational");
  EXPECT_EQ(CuraGet(host, rig.key(), "job").data["state"], "Operational");

  const CurlReply upload = CuraUpload(rig, host, rig.key(), JobOfSize(20000), "tower.gcode");
  ASSERT_EQ(upload.status, 201) << upload.body << rig.ServerLog();
  EXPECT_EQ(upload.data["effectivePrint"], true);
  EXPECT_EQ(upload.data["effectiveSelect"], true);
  // Cura takes the path after "api/" in the Location header as the file's
  // endpoint.
  const auto location = upload.headers.find("Location: ");
  ASSERT_NE(location, std::string::npos) << upload.headers;
  const std::string url = upload.headers.substr(location + 10, upload.headers.find('\r', location) - location - 10);
  ASSERT_NE(url.find("api/"), std::string::npos) << url;
  EXPECT_EQ(url.substr(url.find("api/") + 4), "files/local/tower.gcode");

  // Once the printer prints, Cura's monitor sees printing flags.
  rig.WaitForPrinter("SIM1", [](const json& p) { return JobStage(p) == "printing"; });
  const CurlReply printing = CuraGet(host, rig.key(), "printer");
  EXPECT_EQ(printing.data["state"]["flags"]["printing"], true) << printing.body;
  EXPECT_EQ(printing.data["state"]["flags"]["ready"], false);

  // A second client (another Cura, a browser) cancels the job.
  const CurlReply cancel = CuraCommand(host, rig.key(), "job", R"({"command": "cancel"})");
  EXPECT_EQ(cancel.status, 204) << cancel.body;
  const json job = rig.WaitForJobEnd("SIM1");
  EXPECT_EQ(job["outcome"], "cancelled") << job.dump(2);
  EXPECT_GE(rig.sim(0).counters().cancels, 1u);
  // Nothing left to cancel.
  EXPECT_EQ(CuraCommand(host, rig.key(), "job", R"({"command": "cancel"})").status, 409);
  // The cancelled job is still listed, counted as a failed print, and the
  // manager's reprint of what /api/job names goes through.
  const CurlReply named = CuraGet(host, rig.key(), "job");
  const std::string name = named.data["job"]["file"]["name"];
  const CurlReply file = CuraGet(host, rig.key(), "files/local/" + name);
  ASSERT_EQ(file.status, 200) << file.body;
  EXPECT_EQ(file.data["prints"]["failure"], 1) << file.body;
  EXPECT_EQ(file.data["prints"]["last"]["success"], false);
  rig.sim(0).change([](jex::sim::Settings& s) { s.statesAfterUpload = {2, 8, 10}; });
  const CurlReply reprint =
      CuraCommand(host, rig.key(), "files/local/" + name, R"({"command": "select", "print": true})");
  EXPECT_EQ(reprint.status, 204) << reprint.body;
  // The same kept job, printed again.
  const json again = rig.WaitForPrinter(
      "SIM1", [&](const json& p) { return JobStage(p) == "ended" && p["job"]["outcome"] == "completed"; });
  EXPECT_EQ(again["job"]["id"], job["id"]);
  EXPECT_EQ(CuraGet(host, rig.key(), "files/local/" + name).data["prints"]["success"], 1);
  EXPECT_EQ(rig.sim(0).uploads().size(), 2u);
}

// A printer address given with a trailing "/" makes clients ask for
// "//api/...": each such path is sent on, with its query, to the one with
// single slashes, keeping the method and the body, and nothing is served
// under the doubled form, with or without the key.
TEST(slicer_requests, an_address_that_ends_in_a_slash_is_sent_on_to_the_single_slash_path) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  const struct {
    std::string asked;
    std::string location;
  } cases[] = {
      {"//api/version", "/api/version"},
      {"/printers/SIM1//api/printer?history=false,exclude=sd", "/printers/SIM1/api/printer?history=false,exclude=sd"},
      {"///printers//SIM1/api/job", "/printers/SIM1/api/job"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    for (const std::string& key : {rig.key(), std::string()}) {
      const Reply moved = rig.Get(c.asked, key);
      EXPECT_EQ(moved.status, 308) << moved.body;
      const auto location = moved.headers.find("Location");
      ASSERT_NE(location, moved.headers.end());
      EXPECT_EQ(location->second, c.location);
    }
  }

  // Followed as curl follows it (-L), the check and the upload of a slicer
  // given "http://host:port/printers/SIM1/" go through.
  const CurlReply version =
      CurlForReply({"-L", "-H", "X-Api-Key: " + rig.key(), rig.url() + "/printers/SIM1//api/version"});
  EXPECT_EQ(version.status, 200) << version.body;
  EXPECT_TRUE(version.data.is_object() && version.data.contains("api")) << version.body;
  jex::test::WriteTextFile(rig.dir().File("part.gcode"), JobOfSize(20000));
  const CurlReply upload = CurlForReply({"-L", "-A", kPrusaAgent, "-H", "X-Api-Key: " + rig.key(), "-F", "print=false",
                                         "-F", "file=@" + rig.dir().File("part.gcode") + ";filename=part.gcode",
                                         rig.url() + "/printers/SIM1//api/files/local"});
  ASSERT_EQ(upload.status, 201) << upload.body << rig.ServerLog();
  EXPECT_EQ(upload.data["files"]["local"]["name"], "part.gcode");
  EXPECT_EQ(rig.Stop(), 0) << rig.ServerLog();
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
