// The print server's web page in headless Chromium (page_test.mjs), on three
// virtual printers that print until the test lets them finish (two of one
// model, which form a pool): the key (a wrong one refused), a print whose
// state, time printed and time left reach the page on the push socket alone
// (no request of the page while the print runs), a queue behind it with a job the pre-flight check refuses
// and the user prints anyway, a cancel through the page's confirmation
// dialog, a display name, three jobs sent to the pool, the history and a
// reprint from it, and the server stopped (every action disabled) and
// started again under a printer that still prints. The screenshots stay in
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

// A job from the tests' sample with the first temperatures of the virtual
// printers' PLA cartridge, and `tail` at its end.
std::string Job(size_t bytes, const std::string& tail) {
  std::string job = ReplaceAll(JobOfSize(bytes), "M104 S210", "M104 S190");
  return ReplaceAll(job, "M140 S90", "M140 S45") + tail;
}

std::vector<std::string> Names(const json& list) {
  std::vector<std::string> names;
  for (const auto& item : list) names.push_back(item["name"]);
  return names;
}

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
  const std::vector<std::string> ports = {"SIM1", "SIM2", "SIM3"};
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
  ServerRig rig({RigPrinter{"professional", "SIM1", PrintsUntilTold}, RigPrinter{"plain", "SIM2", PrintsUntilTold},
                 RigPrinter{"plain", "SIM3", PrintsUntilTold}});
  ASSERT_TRUE(rig.Start());
  for (const char* id : {"SIM1", "SIM2", "SIM3"})
    rig.WaitForPrinter(id, [](const json& p) {
      return p["state"] == "Operational" && p["capabilitiesAt"].get<int64_t>() > 0;
    });
  const std::string jobs = rig.dir().File("jobs");
  fs::create_directories(jobs);
  // PrusaSlicer's estimate at the end of the job gives the time left.
  jex::test::WriteTextFile(jobs + "/calibration.gcode",
                           Job(60000, "; estimated printing time (normal mode) = 1h 2m 3s\n; filament_type = PLA\n"));
  jex::test::WriteTextFile(jobs + "/petg.gcode", Job(20000, "; filament_type = PETG\n"));
  for (const char* name : {"bracket", "nut", "washer", "ring"})
    jex::test::WriteTextFile(jobs + "/" + name + ".gcode", Job(30000, ""));
  const std::string output = JEX_BROWSER_OUTPUT;
  const json seen = RunPage(rig,
                            {JEX_BROWSER_SCRIPT, "--url", rig.url() + "/", "--key", rig.key(), "--print", "SIM1",
                             "--cancel", "SIM2", "--pool", "tamber-m1", "--pool-printers", "SIM2,SIM3", "--jobs", jobs,
                             "--out", output},
                            rig.dir().File("node.log"));
  ASSERT_TRUE(seen.is_object());
  ASSERT_EQ(seen["exitCode"], 0) << seen.dump(2) << rig.ServerLog();
  // No script error, and nothing the page's security policy refused (the
  // push socket included).
  EXPECT_TRUE(seen["errors"].empty()) << seen["errors"].dump(2);
  // The refusals were the wrong key's and the pre-flight check's.
  EXPECT_EQ(seen["failedResponses"], json::array({"GET /printers 401", "POST /printers/SIM1/api/files/local 409"}))
      << seen["failedResponses"].dump(2);
  EXPECT_EQ(seen["wrongKey"], "The server did not accept this key.");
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
    if (!percents[i].empty()) {
      EXPECT_LT(std::stoi(percents[i]), 100) << seen["printPercents"].dump();
    }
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

  // The job sliced for PETG was held back with the check's sentence, and
  // queued once the user said to print it anyway; the queue was reordered
  // and emptied, and its jobs kept.
  ASSERT_EQ(seen["preflight"].size(), 1u) << seen.dump(2);
  EXPECT_EQ(seen["preflight"][0], "The job is sliced for PETG; the printer has PLA loaded.");
  EXPECT_TRUE(seen["preflightQueue"].empty()) << "queued before the user chose";
  EXPECT_TRUE(Contains(seen["forcedStatus"], "waits in the queue at place 1")) << seen["forcedStatus"];
  EXPECT_EQ(Names(seen["queued"]), (std::vector<std::string>{"petg.gcode", "bracket.gcode"}));
  EXPECT_TRUE(Contains(seen["queued"][0]["text"], "printed anyway")) << seen["queued"].dump();
  EXPECT_EQ(Names(seen["reordered"]), (std::vector<std::string>{"bracket.gcode", "petg.gcode"}));
  EXPECT_EQ(seen["keptAfterQueue"].size(), 2u);

  // The cancel asked first; "Keep printing" left the job alone.
  EXPECT_TRUE(Contains(seen["dialogText"], "Cancel the job?") && Contains(seen["dialogText"], "bracket.gcode"))
      << seen["dialogText"];
  EXPECT_EQ(seen["keptPrinting"], "printing");
  EXPECT_EQ(seen["cancelled"], "Cancelled");
  EXPECT_EQ(rig.sim(1).counters().cancels, 1u);
  ASSERT_FALSE(seen["cancelHistory"].empty());
  EXPECT_EQ(seen["cancelHistory"][0]["outcome"], "cancelled");
  EXPECT_EQ(seen["renamed"], "Left bench");

  // The pool with its printers (the named one by its name), two jobs on
  // them and the third waiting, which was taken out; each printer got one.
  EXPECT_TRUE(Contains(seen["pool"]["subtitle"], "2 printers")) << seen["pool"].dump();
  ASSERT_EQ(seen["poolBusy"]["members"].size(), 2u) << seen["poolBusy"].dump();
  EXPECT_TRUE(Contains(seen["poolBusy"]["members"][0], "Left bench")) << seen["poolBusy"].dump();
  EXPECT_EQ(seen["poolBusy"]["running"].size(), 2u);
  EXPECT_EQ(seen["poolBusy"]["queue"], json::array({"ring.gcode"}));
  EXPECT_TRUE(seen["poolDone"]["queue"].empty());
  EXPECT_EQ(rig.sim(1).uploads().size(), 2u) << "the cancelled job and one of the pool's";
  EXPECT_EQ(rig.sim(2).uploads().size(), 1u);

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

  for (const char* shot : {"printers-phone.png", "printing-phone.png", "preflight-phone.png", "queue-phone.png",
                           "cancel-dialog-phone.png", "pool-desktop.png", "history-desktop.png",
                           "unreachable-desktop.png", "restarted-desktop.png"})
    EXPECT_GT(fs::file_size(output + "/" + shot), 1000u) << shot;
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
