// Ctrl-C, SIGTERM and a second Ctrl-C while jexprint prints, with the
// program on a terminal of its own as a user runs it: the upload ends, the
// printer gets the cancel command (the virtual printer records what it
// received), the output says what happened, and no private copy of the job
// is left behind.
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "hresult_text.h"
#include "process_run.h"
#include "sim_printer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

// About 2 MB on a plus-series printer that answers each packet after 100 ms:
// some 250 packets, half a minute of upload unless it is cut short.
constexpr std::size_t kLongJob = 2 * 1024 * 1024;
const std::vector<std::string> kSlowPrinter = {"--delay", "100"};

enum class How { CtrlC, Term };

struct CancelCase {
  const char* name;
  How how;
  int code;
};

class jexprint_cancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(jexprint_cancel, ends_a_long_upload_and_the_printer_gets_the_cancel) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  SimPrinter printer;
  ASSERT_TRUE(printer.Start("Tamber Plus", kSlowPrinter, false));
  const std::string job = WriteJobOfSize(printer.dir, "long.gcode", kLongJob);
  Launch launch;
  launch.args = {"print", job, "--port", "JEXSIM", "--timeout", "60"};
  launch.env = printer.vars;
  launch.terminal = true;
  Running run;
  ASSERT_TRUE(run.Start(launch));
  ASSERT_TRUE(run.WaitFor("Upload [", 30000)) << run.text();
  // While it runs: the private copy is job.gcode in a folder only this user
  // may enter.
  const auto folders = LeftBehind(printer.tmp());
  ASSERT_EQ(folders.size(), 1u);
  const std::string folder = printer.tmp() + "/" + folders[0];
  struct stat status {};
  ASSERT_EQ(stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_regular_file(folder + "/job.gcode"));
  // On the terminal, Ctrl-C is a character that its line discipline turns
  // into SIGINT for the foreground process group.
  if (GetParam().how == How::CtrlC)
    run.Type("\x03");
  else
    run.Signal(SIGTERM);
  const int code = run.Finish(60000);
  EXPECT_EQ(code, GetParam().code) << run.text();
  EXPECT_NE(run.text().find("Interrupted: stopping the upload and telling the printer to cancel"), std::string::npos)
      << run.text();
  EXPECT_NE(run.text().find("The upload stopped at "), std::string::npos) << run.text();
  EXPECT_NE(run.text().find("The printer took the cancel: it is ending the job."), std::string::npos) << run.text();
  EXPECT_NE(run.text().find("The job was cancelled; the printer has ended it."), std::string::npos) << run.text();
  // The printer's end of a cancelled job is no print.
  EXPECT_EQ(run.text().find("Printer: Completed"), std::string::npos) << run.text();
  EXPECT_EQ(run.text().find("100%"), std::string::npos) << run.text();

  // The printer's side: the cancel command arrived, the upload never finished.
  const std::string summary = SummaryLine(printer.Finish());
  EXPECT_NE(summary.find("\"cancels\":1"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"end\":\"abandoned\""), std::string::npos) << summary;
  EXPECT_TRUE(LeftBehind(printer.tmp()).empty());
}

INSTANTIATE_TEST_SUITE_P(signals, jexprint_cancel,
                         ::testing::Values(CancelCase{"ctrl_c_on_the_terminal", How::CtrlC, kExitCancelled},
                                           CancelCase{"sigterm", How::Term, kExitSignalBase + SIGTERM}),
                         [](const auto& param) { return std::string(param.param.name); });

// `print --simulate` of a long job on a terminal, with a jexsim that answers
// slowly (print --simulate starts the virtual printer itself); the private
// copies go below dir/tmp.
Launch SlowSimulatedPrint(const jex::test::TempDir& dir) {
  const std::string simulator = dir.File("slow-jexsim");
  jex::test::WriteTextFile(simulator, "#!/bin/sh\nexec '" JEXPRINT_SIMULATOR "' \"$@\" --delay 100\n");
  chmod(simulator.c_str(), 0755);
  const std::string job = WriteJobOfSize(dir, "long.gcode", kLongJob);
  fs::create_directories(dir.File("tmp"));
  Launch launch;
  launch.args = {"print", "--simulate", "plus", job, "--simulator", simulator};
  launch.env = {{"TMPDIR", dir.File("tmp")}};
  launch.terminal = true;
  return launch;
}

TEST(jexprint_cancel_simulated, ctrl_c_reaches_jexprint_only_and_ends_in_a_cancel) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  jex::test::TempDir dir;
  Running run;
  ASSERT_TRUE(run.Start(SlowSimulatedPrint(dir)));
  ASSERT_TRUE(run.WaitFor("Upload [", 30000)) << run.text();
  run.Type("\x03");
  EXPECT_EQ(run.Finish(60000), kExitCancelled) << run.text();
  // The virtual printer lived through the Ctrl-C: it took the cancel and
  // reported at the end.
  EXPECT_EQ(run.text().find("stopped answering"), std::string::npos) << run.text();
  const std::string summary = SummaryLine(run.text());
  EXPECT_NE(summary.find("\"cancels\":1"), std::string::npos) << run.text();
  EXPECT_NE(summary.find("\"end\":\"abandoned\""), std::string::npos) << summary;
  // An upload given up for a cancel is what a host should do, not a bad job.
  EXPECT_NE(summary.find("\"verdict\":\"cancelled\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"errors\":[]"), std::string::npos) << summary;
  EXPECT_TRUE(LeftBehind(dir.File("tmp")).empty());
}

TEST(jexprint_cancel_simulated, a_second_ctrl_c_quits_at_once_and_cleans_up) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  jex::test::TempDir dir;
  Running run;
  ASSERT_TRUE(run.Start(SlowSimulatedPrint(dir)));
  ASSERT_TRUE(run.WaitFor(") on /dev/", 30000)) << run.text();
  ASSERT_TRUE(run.WaitFor("Upload [", 30000)) << run.text();
  const auto from = run.text().find(") on ") + 5;
  const std::string device = run.text().substr(from, run.text().find('\n', from) - from - 1);
  run.Type("\x03");
  ASSERT_TRUE(run.WaitFor("Interrupted:", 10000)) << run.text();
  run.Type("\x03");
  EXPECT_EQ(run.Finish(30000), kExitSignalBase + SIGINT) << run.text();
  EXPECT_NE(run.text().find("interrupted again: quitting at once"), std::string::npos) << run.text();
  EXPECT_TRUE(LeftBehind(dir.File("tmp")).empty()) << run.text();
  // The virtual printer went with it: its terminal is gone.
  for (int i = 0; i < 100 && fs::exists(device); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(device)) << device;
}

// Ctrl-C once the whole job is sent, while the printer stays at one state:
// printing, the same context cancels the job; done, nothing is cancelled.
struct PrinterStateCase {
  const char* name;
  const char* afterUpload;  // the virtual printer's --after-upload: the state it stays at
  const char* shown;        // what jexprint shows of that state before the Ctrl-C
  int code;
  std::vector<std::string> said;    // in the output from the interrupt on
  std::vector<std::string> unsaid;  // nowhere in the output
  int cancels;                      // what the printer received
};

class jexprint_cancel_at_state : public ::testing::TestWithParam<PrinterStateCase> {};

TEST_P(jexprint_cancel_at_state, ctrl_c_after_the_upload) {
  const PrinterStateCase& c = GetParam();
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  SimPrinter printer;
  ASSERT_TRUE(printer.Start("Tamber M1", {"--after-upload", c.afterUpload}, false));
  Launch launch;
  launch.args = {"print", JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode", "--port", "JEXSIM"};
  launch.env = printer.vars;
  launch.terminal = true;
  Running run;
  ASSERT_TRUE(run.Start(launch));
  ASSERT_TRUE(run.WaitFor(c.shown, 30000)) << run.text();
  run.Type("\x03");
  EXPECT_EQ(run.Finish(60000), c.code) << run.text();
  const auto interrupted = run.text().find("Interrupted");
  ASSERT_NE(interrupted, std::string::npos) << run.text();
  const std::string after = run.text().substr(interrupted);
  for (const std::string& text : c.said) EXPECT_NE(after.find(text), std::string::npos) << text << "\n" << run.text();
  for (const std::string& text : c.unsaid)
    EXPECT_EQ(run.text().find(text), std::string::npos) << text << "\n" << run.text();
  const std::string summary = SummaryLine(printer.Finish());
  EXPECT_NE(summary.find("\"cancels\":" + std::to_string(c.cancels)), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"verdict\":\"ok\""), std::string::npos) << summary;
  EXPECT_TRUE(LeftBehind(printer.tmp()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    printer_states, jexprint_cancel_at_state,
    ::testing::Values(
        // Printing after the upload until it is cancelled: the cancel goes
        // out on the same context, and the printer's end of it is no print.
        PrinterStateCase{"printing_cancels_on_the_same_context",
                         "2",
                         "Printer: Printing",
                         kExitCancelled,
                         {") had been sent. The printer took the cancel: it is ending the job.", "Printer: Ended",
                          "The job was cancelled; the printer has ended it."},
                         {"Completed"},
                         1},
        // The job printed, the printer stays at "Done": nothing to cancel.
        PrinterStateCase{"done_cancels_nothing",
                         "8",
                         "Printer: Done",
                         kExitOk,
                         {"Interrupted, but the printer had finished the job (Done); nothing was cancelled.",
                          "The job is printed."},
                         {"The job was cancelled"},
                         0}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
