// The print server's web page in headless Chromium (page_test.mjs), on two
// virtual printers that print until the test lets them finish: a print whose
// state, time printed and time left reach the page on the push socket alone
// (no request of the page while the print runs), a cancel through the
// page's confirmation dialog, a display name, the history and a reprint from
// it, and the server stopped (every action disabled) and started again
// under a printer that still prints. The screenshots stay in
// <build>/browser-output.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "server_rig.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

// The printer prints the job it is given until the test sets its state.
void PrintsUntilTold(jex::sim::Settings& settings) { settings.statesAfterUpload = {2}; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Texts(const json& list) {
  std::vector<std::string> texts;
  for (const auto& item : list) texts.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  return texts;
}

// Runs the script, doing the steps it asks for ("@finish PRINTER",
// "@stop-server", "@start-server") until its last line, which it returns.
json RunPage(ServerRig& rig, const std::vector<std::string>& args, const std::string& errors) {
  Subprocess node;
  if (!node.Start(JEX_NODE_PROGRAM, args, {}, errors)) {
    ADD_FAILURE() << "cannot start " << JEX_NODE_PROGRAM;
    return nullptr;
  }
  const std::vector<std::string> ports = {"SIM1", "SIM2"};
  std::string line;
  // Each of the script's steps has its own deadline; this one only stops a
  // script that hangs.
  while (node.ReadLine(line, 300000)) {
    if (line.rfind("@finish ", 0) == 0) {
      const auto at = std::find(ports.begin(), ports.end(), line.substr(8));
      if (at == ports.end()) {
        ADD_FAILURE() << "the script asks to finish an unknown printer: " << line;
        continue;
      }
      rig.sim(static_cast<size_t>(at - ports.begin())).setState(10);
    } else if (line == "@stop-server") {
      EXPECT_EQ(rig.Stop(), 0) << rig.ServerLog();
    } else if (line == "@start-server") {
      EXPECT_TRUE(rig.Restart()) << rig.ServerLog();
    } else if (!line.empty() && line.front() == '{') {
      json seen = json::parse(line, nullptr, false);
      const int code = node.Wait(60000);
      if (seen.is_object()) seen["exitCode"] = code;
      return seen;
    }
  }
  ADD_FAILURE() << "the script ended without its report:\n" << jex::test::ReadTextFile(errors);
  return nullptr;
}

TEST(browser, the_page_follows_the_push_socket_through_a_print_a_cancel_and_a_server_restart) {
  ASSERT_TRUE(fs::exists(JEX_BROWSER_SCRIPT))
      << "the browser test's script is not installed: npm and node (scripts/debian-packages.txt) are needed";
  ServerRig rig({RigPrinter{"professional", "SIM1", PrintsUntilTold}, RigPrinter{"plain", "SIM2", PrintsUntilTold}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  rig.WaitUntilReady("SIM2");
  // PrusaSlicer's estimate at the end of the job gives the time left.
  const std::string job = rig.dir().File("calibration.gcode");
  jex::test::WriteTextFile(job, JobOfSize(60000) + "; estimated printing time (normal mode) = 1h 2m 3s\n");
  const std::string plainJob = rig.dir().File("bracket.gcode");
  jex::test::WriteTextFile(plainJob, JobOfSize(30000));
  const std::string output = JEX_BROWSER_OUTPUT;
  const json seen = RunPage(rig,
                            {JEX_BROWSER_SCRIPT, "--url", rig.url() + "/", "--key", rig.key(), "--print", "SIM1",
                             "--cancel", "SIM2", "--job", job, "--plain-job", plainJob, "--out", output},
                            rig.dir().File("node.log"));
  ASSERT_TRUE(seen.is_object());
  ASSERT_EQ(seen["exitCode"], 0) << seen.dump(2) << rig.ServerLog();
  // No script error, and nothing the page's security policy refused (the
  // push socket included).
  EXPECT_TRUE(seen["errors"].empty()) << seen["errors"].dump(2);
  EXPECT_EQ(seen["keyKept"], true);
  EXPECT_NE(std::find(seen["sockets"].begin(), seen["sockets"].end(), "/printers/SIM1/sockjs/websocket"),
            seen["sockets"].end())
      << seen["sockets"].dump();

  // The material as a name with the temperatures it is printed at, not the
  // printer's text.
  const std::string material = seen["material"];
  EXPECT_TRUE(Contains(material, "PLA — nozzle ") && Contains(material, " °C, bed ")) << material;
  EXPECT_FALSE(Contains(material, "psk3d") || Contains(material, "*C") || Contains(material, "Extruder:")) << material;

  // While the job printed, its time printed counted up with nothing but the
  // push socket's messages: the page sent no request at all.
  const auto printed = seen["printedSeconds"].get<std::vector<int>>();
  ASSERT_GE(printed.size(), 4u) << seen.dump(2);
  EXPECT_TRUE(std::is_sorted(printed.begin(), printed.end())) << seen["printedSeconds"].dump();
  EXPECT_GT(printed.back(), printed.front());
  EXPECT_TRUE(seen["requestsWhilePrinting"].empty()) << seen["requestsWhilePrinting"].dump(2);
  EXPECT_GE(seen["currentFramesWhilePrinting"].get<int>(), 3);
  for (const auto& request : Texts(seen["requests"]))
    EXPECT_FALSE(request.rfind("GET", 0) == 0 && (Contains(request, "/api/job") || Contains(request, "/api/printer")))
        << "the page polled: " << request;
  // The time left is the slicer's estimate, said so; a job without one has
  // its time left and its share unknown, never 100 % early.
  ASSERT_FALSE(seen["timeLeft"].empty());
  EXPECT_TRUE(Contains(seen["timeLeft"][0], "about 1 h 0") && Contains(seen["timeLeft"][0], "estimate"))
      << seen["timeLeft"].dump();
  EXPECT_EQ(seen["unestimated"]["left"], "unknown");
  EXPECT_EQ(seen["unestimated"]["percent"], "");
  // Only the last share shown, at the printer's report of the end, is 100.
  const auto percents = Texts(seen["printPercents"]);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), "100");
  for (size_t i = 0; i + 1 < percents.size(); ++i) {
    if (!percents[i].empty()) EXPECT_LT(std::stoi(percents[i]), 100) << seen["printPercents"].dump();
  }
  EXPECT_EQ(seen["printingBadge"], "Printing");
  // Plain words on the way: the upload to the printer and the print.
  const auto stages = Texts(seen["printStages"]);
  EXPECT_NE(std::find(stages.begin(), stages.end(), "Printing"), stages.end()) << seen["printStages"].dump();
  for (const auto& stage : stages) EXPECT_FALSE(Contains(stage, "SD") || Contains(stage, "Operational")) << stage;
  EXPECT_EQ(seen["doneStage"], "Printed");
  EXPECT_EQ(seen["doneBadge"], "Ready");
  ASSERT_FALSE(seen["doneHistory"].empty());
  EXPECT_EQ(seen["doneHistory"][0]["name"], "calibration.gcode");
  EXPECT_EQ(seen["doneHistory"][0]["outcome"], "completed");

  // The cancel asked first; "Keep printing" left the job alone.
  EXPECT_TRUE(Contains(seen["dialogText"], "Cancel the job?") && Contains(seen["dialogText"], "bracket.gcode"))
      << seen["dialogText"];
  EXPECT_EQ(seen["keptPrinting"], "printing");
  EXPECT_EQ(seen["cancelled"], "Cancelled");
  EXPECT_EQ(rig.sim(1).counters().cancels, 1u);
  ASSERT_FALSE(seen["cancelHistory"].empty());
  EXPECT_EQ(seen["cancelHistory"][0]["outcome"], "cancelled");
  EXPECT_EQ(seen["renamed"], "Left bench");

  // The reprint went to the printer as a job of its own.
  EXPECT_EQ(seen["reprint"], "calibration.gcode");
  EXPECT_EQ(rig.sim(0).uploads().size(), 2u) << rig.sim(0).summaryJson();
  EXPECT_TRUE(rig.sim(0).lastUpload().ok());

  // With the server stopped, every button of every printer was disabled and
  // the page said why; after the restart the printer still printing the job
  // was shown printing, and free once it was done.
  for (const auto& card : seen["offline"]) {
    EXPECT_GT(card["buttons"].get<int>(), 0);
    EXPECT_EQ(card["disabled"], card["buttons"]) << seen["offline"].dump();
    EXPECT_EQ(card["badge"], "No answer");
  }
  EXPECT_TRUE(Contains(seen["offlineText"], "does not answer")) << seen["offlineText"];
  EXPECT_EQ(seen["restarted"]["badge"], "Printing");
  EXPECT_TRUE(Contains(seen["restarted"]["detail"], "before the print server restarted")) << seen["restarted"];
  EXPECT_EQ(seen["afterRestart"], "Ready");

  for (const char* shot : {"printers-phone.png", "printing-phone.png", "cancel-dialog-phone.png", "history-desktop.png",
                           "unreachable-desktop.png", "restarted-desktop.png"})
    EXPECT_GT(fs::file_size(output + "/" + shot), 1000u) << shot;
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
