// The push socket with the clients farm managers and OctoPrint's own page
// use (push_test.mjs: sockjs-client and ws from npm, run by Node): both
// transports log in with a session from POST /api/login and follow a whole
// print of a real PrusaSlicer job (with its slicer's estimate) and the
// cancel of another job (without one); sockets without a session, with a
// made-up one and with one logged out get nothing but `connected` (and the
// reauthRequired that says why).
#ifndef _WIN32
#include <gtest/gtest.h>

#include <filesystem>

#include "server_rig.h"
#include "support/slicer_figures.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

const json* SocketNamed(const json& seen, const std::string& name) {
  for (const auto& socket : seen["sockets"])
    if (socket["name"] == name) return &socket;
  return nullptr;
}

std::vector<std::string> EventTypes(const json& socket) {
  std::vector<std::string> types;
  for (const auto& event : socket["events"]) types.push_back(event["type"]);
  return types;
}

// Whether `wanted` appear in `types` in this order (others between them).
bool InOrder(const std::vector<std::string>& types, const std::vector<std::string>& wanted) {
  std::size_t next = 0;
  for (const auto& type : types)
    if (next < wanted.size() && type == wanted[next]) ++next;
  return next == wanted.size();
}

// The states of the socket's printer while its job ran (stage not ended).
std::vector<json> RunningStates(const json& socket) {
  std::vector<json> states;
  for (const auto& state : socket["states"])
    if (state["stage"].is_string() && state["stage"] != "ended") states.push_back(state);
  return states;
}

TEST(push_clients, both_transports_follow_a_print_and_a_cancel_and_nothing_reaches_a_socket_without_a_session) {
  ASSERT_TRUE(fs::exists(JEX_PUSH_SCRIPT))
      << "the push test's script is not installed: npm and node (scripts/debian-packages.txt) are needed";
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}, RigPrinter{"plain", "SIM2", [](jex::sim::Settings& s) {
                                                     s.statesAfterUpload = std::vector<int>(120, 2);
                                                   }}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  rig.WaitUntilReady("SIM2");
  const std::string estimated = jex::test::RealSampleJobPath("prusaslicer-bracket-absolute.gcode");
  const std::string plain = rig.dir().File("plain.gcode");
  jex::test::WriteTextFile(plain, JobOfSize(60000));
  const ProgramResult run = RunProgram(JEX_NODE_PROGRAM,
                                       {JEX_PUSH_SCRIPT, "--url", rig.url(), "--key", rig.key(), "--done", "SIM1",
                                        "--cancel", "SIM2", "--job", estimated, "--long-job", plain},
                                       {}, 280000);
  const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  const json seen = json::parse(last, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << run.out << rig.ServerLog();
  ASSERT_EQ(run.code, 0) << seen.dump(2);
  EXPECT_TRUE(seen["errors"].empty()) << seen["errors"].dump() << "\n" << rig.ServerLog();

  for (const char* name : {"raw", "sockjs", "rawCancel", "sockjsCancel"}) {
    SCOPED_TRACE(name);
    const json* socket = SocketNamed(seen, name);
    ASSERT_NE(socket, nullptr);
    const auto kinds = (*socket)["kinds"].get<std::vector<std::string>>();
    ASSERT_GE(kinds.size(), 3u) << socket->dump(2);
    // `connected` on open, `history` after the auth, then currents.
    EXPECT_EQ(kinds[0], "connected");
    EXPECT_EQ(kinds[1], "history");
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "current"), kinds.end());
    const json& connected = (*socket)["first"]["connected"];
    EXPECT_EQ(connected["version"], "1.5.0");
    EXPECT_TRUE(connected["permissions"].is_array() && !connected["permissions"].empty());
    // At most one `current` every 500 ms, by the server's own clock.
    double previous = 0;
    for (const auto& state : (*socket)["states"]) {
      const double at = state["serverTime"];
      if (previous > 0 && state["kind"] == "current") {
        EXPECT_GE(at - previous, 0.45) << state.dump();
      }
      previous = at;
      EXPECT_EQ(state["logs"], json::array());
      EXPECT_EQ(state["messages"], json::array());
      EXPECT_NE(state["text"], "Sending file to SD");
    }
  }

  // The whole print: its events in OctoPrint's order on both transports.
  for (const char* name : {"raw", "sockjs"}) {
    SCOPED_TRACE(name);
    const json& socket = *SocketNamed(seen, name);
    const auto types = EventTypes(socket);
    EXPECT_TRUE(InOrder(types, {"FileAdded", "Upload", "PrintStarted", "PrintDone"})) << json(types).dump();
    EXPECT_EQ(std::count(types.begin(), types.end(), "PrintFailed"), 0) << json(types).dump();
    for (const auto& event : socket["events"]) {
      if (event["type"] == "Upload") {
        EXPECT_EQ(event["payload"]["name"], "estimated.gcode");
        EXPECT_EQ(event["payload"]["effective_print"], true);
      }
      if (event["type"] == "PrintDone") {
        EXPECT_EQ(event["payload"]["name"], "estimated.gcode");
      }
    }
    // Progress that tells the truth: the slicer's estimate while it runs,
    // never 100 before the end, the upload within the file's size, and the
    // time printed counting up.
    const auto running = RunningStates(socket);
    ASSERT_FALSE(running.empty()) << socket.dump(2);
    bool sawEstimate = false;
    int64_t lastPrintTime = -1;
    for (const auto& state : running) {
      const json& progress = state["progress"];
      if (progress["completion"].is_number()) {
        EXPECT_LT(progress["completion"].get<double>(), 100.0) << state.dump();
      }
      if (progress["filepos"].is_number()) {
        EXPECT_LE(progress["filepos"], state["size"]) << state.dump();
      }
      if (progress["printTime"].is_number()) {
        EXPECT_GE(progress["printTime"].get<int64_t>(), lastPrintTime) << state.dump();
        lastPrintTime = progress["printTime"];
      }
      if (state["stage"] == "printing" && progress["printTimeLeftOrigin"] == "estimate") {
        sawEstimate = true;
        EXPECT_GT(progress["printTimeLeft"].get<int64_t>(), 0);
        // PrusaSlicer's "; estimated printing time (normal mode) = 2m 58s".
        EXPECT_EQ(state["estimatedPrintTime"], 178);
      }
    }
    EXPECT_TRUE(sawEstimate) << socket.dump(2);
    EXPECT_GT(lastPrintTime, 0) << socket.dump(2);
    // 100 once the printer reported the end.
    const json& end = socket["states"].back();
    EXPECT_EQ(end["stage"], "ended");
    EXPECT_EQ(end["progress"]["completion"], 100.0) << end.dump();
    EXPECT_EQ(end["text"], "Operational");
  }

  // The cancel: PrintCancelling, PrintCancelled, then PrintFailed "cancelled".
  for (const char* name : {"rawCancel", "sockjsCancel"}) {
    SCOPED_TRACE(name);
    const json& socket = *SocketNamed(seen, name);
    const auto types = EventTypes(socket);
    EXPECT_TRUE(InOrder(types, {"PrintStarted", "PrintCancelling", "PrintCancelled", "PrintFailed"}))
        << json(types).dump();
    EXPECT_EQ(std::count(types.begin(), types.end(), "PrintDone"), 0) << json(types).dump();
    EXPECT_EQ(socket["events"].back()["payload"]["reason"], "cancelled");
    bool sawCancelling = false;
    for (const auto& state : RunningStates(socket)) {
      // Without an estimate the time left and the completion of the print
      // are unknown, never made up.
      if (state["stage"] == "printing" || state["stage"] == "cancelling") {
        EXPECT_TRUE(state["progress"]["printTimeLeft"].is_null()) << state.dump();
        EXPECT_TRUE(state["progress"]["completion"].is_null()) << state.dump();
      }
      if (state["text"] == "Cancelling") sawCancelling = true;
    }
    EXPECT_TRUE(sawCancelling) << socket.dump(2);
    EXPECT_TRUE(socket["states"].back()["progress"]["completion"].is_null()) << socket.dump(2);
  }
  EXPECT_GE(rig.sim(1).counters().cancels, 1u);

  // Without a live session: `connected`, and a made-up or logged-out
  // session gets reauthRequired "stale" and nothing more.
  EXPECT_EQ((*SocketNamed(seen, "unauthenticated"))["kinds"], json({"connected"}));
  for (const char* name : {"stale", "loggedOut"}) {
    SCOPED_TRACE(name);
    const json& socket = *SocketNamed(seen, name);
    EXPECT_EQ(socket["kinds"], json({"connected", "reauthRequired"})) << socket.dump(2);
    EXPECT_EQ(socket["reauth"], json({"stale"}));
  }
  // A session logged out while its socket is open: the socket is told, and
  // gets no more state.
  const json& endsOpen = *SocketNamed(seen, "logoutWhileOpen");
  const auto kinds = endsOpen["kinds"].get<std::vector<std::string>>();
  const auto told = std::find(kinds.begin(), kinds.end(), "reauthRequired");
  ASSERT_NE(told, kinds.end()) << endsOpen.dump(2);
  EXPECT_EQ(told + 1, kinds.end()) << endsOpen.dump(2);
  EXPECT_TRUE(EventTypes(endsOpen).empty()) << endsOpen.dump(2);
  EXPECT_EQ(endsOpen["reauth"], json({"logout"}));
  EXPECT_EQ(rig.Stop(), 0) << rig.ServerLog();
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
