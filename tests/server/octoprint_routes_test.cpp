// The routes that OctoPrint's clients call beyond the slicers' subset (farm
// managers, phone apps, OctoPrint's own page), replayed with curl as those
// clients send them: the login session and the current user, G-code and the
// print head, tool and bed (never reported as sent when the library did not
// send them), pause, connect and disconnect, the display name, the download
// of a stored job, and the job's progress.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "curl_reply.h"
#include "server_rig.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

// One request with curl: the method, the key (empty: none), a JSON body
// (empty: none); the headers are kept.
CurlReply CurlRequest(const ServerRig& rig, const std::string& method, const std::string& path,
                      const std::string& key, const std::string& body = "") {
  std::vector<std::string> args = {"-X", method};
  if (method == "HEAD") args = {"-I"};
  if (!key.empty()) args.insert(args.end(), {"-H", "X-Api-Key: " + key});
  if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
  args.push_back(rig.url() + path);
  return CurlForReply(args, rig.dir().File("curl-headers"));
}

CurlReply Post(const ServerRig& rig, const std::string& path, const std::string& body) {
  return CurlRequest(rig, "POST", path, rig.key(), body);
}

TEST(octoprint_routes, a_login_session_comes_only_with_the_key_and_the_current_user_is_the_keys_holder) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  // OctoPrint's client logs in passively with the key it was given.
  const CurlReply login = Post(rig, "/api/login", R"({"passive": true})");
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.data["name"], "_api");
  const std::string session = login.data["session"];
  EXPECT_EQ(session.size(), 64u);
  EXPECT_EQ(session.find_first_not_of("0123456789abcdef"), std::string::npos) << session;
  // A second login gets a session of its own.
  EXPECT_NE(Post(rig, "/printers/SIM1/api/login", "{}").data["session"], session);
  // Without the key, or with a user and password (there are no accounts):
  // no session.
  EXPECT_EQ(CurlRequest(rig, "POST", "/api/login", "", R"({"passive": true})").status, 401);
  const CurlReply password = Post(rig, "/api/login", R"({"user": "admin", "pass": "secret", "remember": true})");
  EXPECT_EQ(password.status, 403);
  EXPECT_NE(password.data["error"].get<std::string>().find("no user accounts"), std::string::npos) << password.body;
  EXPECT_FALSE(password.data.contains("session"));
  EXPECT_EQ(Post(rig, "/api/login", "not json").status, 400);

  const CurlReply user = CurlRequest(rig, "GET", "/api/currentuser", rig.key());
  ASSERT_EQ(user.status, 200) << user.body;
  EXPECT_EQ(user.data["name"], "_api");
  const auto permissions = user.data["permissions"].get<std::vector<std::string>>();
  for (const char* needed : {"STATUS", "PRINT", "CONTROL", "FILES_UPLOAD", "CONNECTION"})
    EXPECT_NE(std::find(permissions.begin(), permissions.end(), needed), permissions.end()) << needed;
  EXPECT_EQ(CurlRequest(rig, "GET", "/api/currentuser", "").status, 401);
  const CurlReply server = CurlRequest(rig, "GET", "/api/server", rig.key());
  EXPECT_EQ(server.status, 200);
  EXPECT_EQ(server.data["version"], "1.5.0") << server.body;
  EXPECT_EQ(Post(rig, "/api/logout", R"({"session": ")" + session + "\"}").status, 204);
  EXPECT_EQ(Post(rig, "/api/logout", "").status, 204);

  // The control socket's peer needs no key for its session either.
  const ProgramResult local = Curl({"--unix-socket", rig.socketFile(), "-X", "POST", "-d", "{}", "-H",
                                    "Content-Type: application/json", "http://localhost/api/login"});
  const json localLogin = json::parse(local.out, nullptr, false);
  ASSERT_TRUE(localLogin.is_object()) << local.out;
  EXPECT_EQ(localLogin["session"].get<std::string>().size(), 64u);
}

TEST(octoprint_routes, gcode_print_head_tool_and_bed_are_turned_for_the_printer_and_never_reported_as_sent) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  const auto before = rig.sim(0).counters();
  // The plain model's bed is 140 mm wide: a position x is 140 - x for the
  // printer, a distance -x, as the library turns a job's moves.
  const struct Case {
    const char* endpoint;
    const char* body;
    std::vector<std::string> commands;
  } cases[] = {
      {"command", R"({"command": "G28"})", {"G28"}},
      {"command", R"({"commands": ["G1 X10 Y20 F3000", "G91", "G1 X5 Y-5", "G90", "M105 ; ask"]})",
       {"G1 X130 Y120 F3000", "G91", "G1 X-5 Y5", "G90", "M105 ; ask"}},
      {"command", R"({"command": "G92 X0 Y0\nG2 X10 Y10 I5 J0"})", {"G92 X140 Y140", "G2 X130 Y130 I-5 J0"}},
      {"printhead", R"({"command": "jog", "x": 10, "y": -5, "z": 0.2})", {"G91", "G1 X-10 Y5 Z0.2", "G90"}},
      {"printhead", R"({"command": "jog", "x": 20, "y": 30, "absolute": true, "speed": 1200})",
       {"G90", "G1 X120 Y110 F1200"}},
      {"printhead", R"({"command": "home", "axes": ["x", "y", "z"]})", {"G28 X0 Y0 Z0"}},
      {"printhead", R"({"command": "feedrate", "factor": 90})", {"M220 S90"}},
      {"tool", R"({"command": "target", "targets": {"tool0": 195}})", {"M104 T0 S195"}},
      {"tool", R"({"command": "extrude", "amount": 5})", {"G91", "M83", "G1 E5 F300", "M82", "G90"}},
      {"bed", R"({"command": "target", "target": 50})", {"M140 S50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + " " + c.body);
    // OctoPrint answers 204 when it sent the lines; the library's G-code
    // query sends nothing and says so, and the answer says it too.
    const CurlReply reply = Post(rig, std::string("/api/printer/") + c.endpoint, c.body);
    EXPECT_EQ(reply.status, 409) << reply.body;
    EXPECT_EQ(reply.data["reason"], "not-sent");
    EXPECT_EQ(reply.data["libraryAnswer"], "N/A");
    EXPECT_NE(reply.data["error"].get<std::string>().find("sent nothing to the printer"), std::string::npos)
        << reply.body;
    EXPECT_EQ(reply.data["commands"], json(c.commands));
  }
  // Requests no client should send are refused before the printer is asked.
  const struct Refused {
    const char* endpoint;
    const char* body;
  } refused[] = {
      {"command", "{}"},
      {"command", R"({"commands": ["G1 X1\u0007"]})"},
      {"command", R"({"script": "beforePrintStarted"})"},
      {"printhead", R"({"command": "jog"})"},
      {"printhead", R"({"command": "jog", "x": "ten"})"},
      {"printhead", R"({"command": "home", "axes": ["e"]})"},
      {"printhead", R"({"command": "spin"})"},
      {"tool", R"({"command": "target", "targets": {"tool1": 200}})"},
      {"tool", R"({"command": "target", "targets": {"tool0": 900}})"},
      {"bed", R"({"command": "target", "target": -5})"},
      {"bed", R"({"target": 60})"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(std::string(r.endpoint) + " " + r.body);
    const CurlReply reply = Post(rig, std::string("/api/printer/") + r.endpoint, r.body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_TRUE(reply.data["error"].is_string()) << reply.body;
  }
  EXPECT_EQ(Post(rig, "/api/printer/bed", R"({"command": "offset", "offset": 5})").status, 409);
  EXPECT_EQ(CurlRequest(rig, "POST", "/api/printer/command", "", R"({"command": "G28"})").status, 401);
  // Nothing of it reached the printer: it saw no command it does not know,
  // and no byte outside its protocol.
  const auto after = rig.sim(0).counters();
  EXPECT_EQ(after.unknownCommands, before.unknownCommands);
  EXPECT_EQ(after.strayBytes, before.strayBytes);
  EXPECT_EQ(after.uploadsStarted, before.uploadsStarted);
}

TEST(octoprint_routes, gcode_waits_for_no_upload_and_pause_and_disconnect_say_why_not) {
  // Slow replies: the upload holds the port for a while.
  ServerRig rig({RigPrinter{"plus", "SIM1", [](jex::sim::Settings& s) {
    s.replyDelayMs = 100;
    s.statesAfterUpload = std::vector<int>(40, 2);
  }}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  const Reply upload = rig.Upload("", "big.gcode", JobOfSize(400000), {{"print", "true"}});
  ASSERT_EQ(upload.status, 201) << upload.body;
  rig.WaitForPrinter("SIM1", [](const json& p) { return JobStage(p) == "sending" && JobSent(p) > 0; });
  const CurlReply during = Post(rig, "/api/printer/command", R"({"command": "M105"})");
  EXPECT_EQ(during.status, 409) << during.body;
  EXPECT_EQ(during.data["reason"], "busy");
  EXPECT_NE(during.data["error"].get<std::string>().find("is receiving the job 'big.gcode'"), std::string::npos)
      << during.body;
  // While the job goes into the printer, /api/job counts the upload within
  // the file's size, and never says 100.
  const CurlReply job = CurlRequest(rig, "GET", "/api/job", rig.key());
  ASSERT_EQ(job.status, 200);
  EXPECT_EQ(job.data["state"], "Printing") << job.body;
  EXPECT_LT(job.data["progress"]["completion"].get<double>(), 100.0) << job.body;
  EXPECT_LE(job.data["progress"]["filepos"], job.data["job"]["file"]["size"]) << job.body;
  EXPECT_TRUE(job.data["progress"].contains("printTimeLeftOrigin"));
  EXPECT_FALSE(job.data["progress"].contains("printTimeOrigin"));

  // No pause: a sentence a user can read.
  for (const char* action : {"pause", "resume", "toggle"}) {
    const CurlReply pause = Post(rig, "/api/job", std::string(R"({"command": "pause", "action": ")") + action + "\"}");
    EXPECT_EQ(pause.status, 409) << action;
    EXPECT_NE(pause.data["error"].get<std::string>().find("this printer cannot pause"), std::string::npos)
        << pause.body;
  }
  // A running job is not disconnected from under it.
  const CurlReply disconnect = Post(rig, "/api/connection", R"({"command": "disconnect"})");
  EXPECT_EQ(disconnect.status, 409) << disconnect.body;
  EXPECT_NE(disconnect.data["error"].get<std::string>().find("busy with the job 'big.gcode'"), std::string::npos)
      << disconnect.body;
  // Once the printer prints it (the upload is over), G-code goes to the
  // library again, which sends nothing.
  rig.WaitForPrinter("SIM1", [](const json& p) { return JobStage(p) == "printing"; });
  const CurlReply printing = Post(rig, "/api/printer/command", R"({"command": "M105"})");
  EXPECT_EQ(printing.status, 409) << printing.body;
  EXPECT_EQ(printing.data["reason"], "not-sent") << printing.body;
  EXPECT_EQ(Post(rig, "/api/job", R"({"command": "cancel"})").status, 204);
  rig.WaitForJobEnd("SIM1");
}

TEST(octoprint_routes, disconnect_closes_the_printer_until_connect) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  EXPECT_EQ(Post(rig, "/api/connection", R"({"command": "disconnect"})").status, 204);
  const json off = rig.WaitForPrinter("SIM1", [](const json& p) { return p["connection"]["state"] == "offline"; });
  EXPECT_NE(off["connection"]["text"].get<std::string>().find("disconnected"), std::string::npos) << off.dump(2);
  EXPECT_EQ(CurlRequest(rig, "GET", "/api/connection", rig.key()).data["current"]["state"], "Offline");
  EXPECT_EQ(CurlRequest(rig, "GET", "/api/printer", rig.key()).status, 409);
  const CurlReply gcode = Post(rig, "/api/printer/command", R"({"command": "G28"})");
  EXPECT_EQ(gcode.status, 409);
  EXPECT_EQ(gcode.data["reason"], "not-connected") << gcode.body;
  // A job for it waits in its queue, and is not sent while it is disconnected.
  const Reply queued = rig.Upload("", "part.gcode", JobOfSize(20000), {{"print", "true"}});
  ASSERT_EQ(queued.status, 201) << queued.body;
  EXPECT_EQ(queued.data["queued"], true) << queued.body;
  EXPECT_EQ(queued.data["place"], 1) << queued.body;
  // It is not looked at while disconnected (the server looks every 2 s here).
  const auto queries = rig.sim(0).counters().statusQueries;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(rig.sim(0).counters().statusQueries, queries);
  EXPECT_EQ(rig.sim(0).counters().uploadsStarted, 0u);

  // Connected again, the printer takes the job that waited for it.
  EXPECT_EQ(Post(rig, "/api/connection", R"({"command": "connect"})").status, 204);
  EXPECT_EQ(rig.WaitForJobEnd("SIM1")["outcome"], "completed");
  EXPECT_EQ(rig.sim(0).counters().uploadsStarted, 1u);
  rig.WaitUntilReady("SIM1");
  const Reply printed = rig.Upload("", "part2.gcode", JobOfSize(20000), {{"print", "true"}});
  ASSERT_EQ(printed.status, 201) << printed.body;
  EXPECT_EQ(printed.data["queued"], false) << printed.body;
  const json second = printed.data["jexserial"]["id"];
  const json ended = rig.WaitForPrinter(
      "SIM1", [&](const json& p) { return JobStage(p) == "ended" && p["job"]["id"] == second; });
  EXPECT_EQ(ended["job"]["outcome"], "completed");
  EXPECT_EQ(Post(rig, "/api/connection", R"({"command": "fake_ack"})").status, 400);
}

TEST(octoprint_routes, the_display_name_a_manager_writes_is_shown_and_kept_across_a_restart) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}, RigPrinter{"duo", "SIM2", {}}});
  ASSERT_TRUE(rig.Start());
  const CurlReply set = Post(rig, "/printers/SIM2/api/settings", R"({"appearance": {"name": "  Left duo  "}})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.data["appearance"]["name"], "Left duo");
  EXPECT_EQ(CurlRequest(rig, "GET", "/printers/SIM2/api/settings", rig.key()).data["appearance"]["name"], "Left duo");
  EXPECT_EQ(CurlRequest(rig, "GET", "/printers/SIM1/api/settings", rig.key()).data["appearance"]["name"], "");
  // Other settings a manager writes change nothing and are not refused.
  EXPECT_EQ(Post(rig, "/printers/SIM1/api/settings", R"({"temperature": {"profiles": []}})").status, 200);
  for (const char* bad : {R"({"appearance": {"name": "a\u0001b"}})", R"({"appearance": {"name": 5}})", "[1]"})
    EXPECT_EQ(Post(rig, "/printers/SIM1/api/settings", bad).status, 400) << bad;
  const std::string file = rig.stateDir() + "/display-names.json";
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(rig.Stop(), 0);
  ASSERT_TRUE(rig.Start());
  const Reply listing = rig.Get("/printers");
  ASSERT_EQ(listing.status, 200);
  std::map<std::string, std::string> names;
  for (const auto& printer : listing.data["printers"]) names[printer["id"]] = printer["displayName"];
  EXPECT_EQ(names["SIM2"], "Left duo");
  EXPECT_EQ(names["SIM1"], "");
  EXPECT_EQ(rig.Get("/printers/SIM2").data["displayName"], "Left duo");
  // An empty name removes it.
  EXPECT_EQ(Post(rig, "/printers/SIM2/api/settings", R"({"appearance": {"name": ""}})").status, 200);
  EXPECT_EQ(rig.Get("/printers/SIM2").data["displayName"], "");
}

TEST(octoprint_routes, a_stored_job_downloads_as_it_was_uploaded) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  // Several of the server's pieces long, with mixed line ends the library
  // would rewrite.
  std::string content = JobOfSize(900000);
  content += "G1 X1 Y1\r\nG1 X2 Y2\n; the end";
  const Reply stored = rig.Upload("", "part one.gcode", content, {{"print", "false"}});
  ASSERT_EQ(stored.status, 201) << stored.body;
  const Reply listed = rig.Get("/api/files/local/part%20one.gcode");
  ASSERT_EQ(listed.status, 200);
  const std::string link = listed.data["refs"]["download"];
  EXPECT_EQ(link, rig.url() + "/downloads/files/local/part%20one.gcode");

  for (const std::string& path :
       {std::string("/downloads/files/local/part%20one.gcode"), std::string("/printers/SIM1/downloads/files/local/part%20one.gcode")}) {
    SCOPED_TRACE(path);
    const std::string saved = rig.dir().File("downloaded.gcode");
    const ProgramResult run =
        Curl({"-H", "X-Api-Key: " + rig.key(), "-o", saved, "-w", "%{http_code} %{content_type}", rig.url() + path});
    EXPECT_EQ(run.out, "200 text/x.gcode");
    EXPECT_TRUE(jex::test::ReadTextFile(saved) == content) << "the download differs from the upload";
  }
  const CurlReply head = CurlRequest(rig, "HEAD", "/downloads/files/local/part%20one.gcode", rig.key());
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.headers.find("Content-Length: " + std::to_string(content.size())), std::string::npos)
      << head.headers;
  EXPECT_EQ(CurlRequest(rig, "GET", "/downloads/files/local/part%20one.gcode", "").status, 401);
  EXPECT_EQ(CurlRequest(rig, "GET", "/downloads/files/local/other.gcode", rig.key()).status, 404);
  // A keep-alive connection answers the next request after the download.
  const ProgramResult two = Curl({"-H", "X-Api-Key: " + rig.key(), "-o", "/dev/null", "-w", "%{http_code}\n",
                                  rig.url() + "/downloads/files/local/part%20one.gcode", "-o", "/dev/null",
                                  rig.url() + "/api/version"});
  EXPECT_EQ(two.out, "200\n200\n");
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
