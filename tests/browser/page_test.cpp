// The print server's web page in headless Chromium (page_test.mjs): the key
// asked for once and kept, a job sent with the file picker to one printer
// with its upload going to 100 % and its end shown, and a job on a second
// printer cancelled with the page's button. The screenshots stay in
// <build>/browser-output.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <filesystem>

#include "server_rig.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

TEST(browser, the_page_sends_a_job_shows_it_to_the_end_and_cancels_another) {
  ASSERT_TRUE(fs::exists(JEX_BROWSER_SCRIPT))
      << "the browser test's script is not installed: npm and node (scripts/debian-packages.txt) are needed";
  ServerRig rig({RigPrinter{"duo", "SIM1", {}}, RigPrinter{"plain", "SIM2", [](jex::sim::Settings& s) {
                                                    s.statesAfterUpload = std::vector<int>(120, 2);
                                                  }}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  rig.WaitUntilReady("SIM2");
  const std::string job = rig.dir().File("calibration.gcode");
  jex::test::WriteTextFile(job, JobOfSize(60000));
  const std::string output = JEX_BROWSER_OUTPUT;
  const ProgramResult run =
      RunProgram(JEX_NODE_PROGRAM,
                 {JEX_BROWSER_SCRIPT, "--url", rig.url() + "/", "--key", rig.key(), "--done", "SIM1", "--cancel",
                  "SIM2", "--job", job, "--out", output},
                 {}, 240000);
  const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  const json seen = json::parse(last, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << run.out;
  ASSERT_EQ(run.code, 0) << seen.dump(2) << rig.ServerLog();
  EXPECT_TRUE(seen["errors"].empty()) << seen["errors"].dump();

  // The job through the file picker: its upload seen rising to 100 %, and
  // the printer's states after it, to the end.
  const auto percents = seen["donePercents"].get<std::vector<int>>();
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100) << seen.dump(2);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << seen.dump(2);
  const auto stages = seen["doneStages"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(stages.begin(), stages.end(), "The printer has the job"), stages.end()) << seen.dump(2);
  EXPECT_EQ(stages.back(), "Done");
  EXPECT_EQ(seen["doneStates"].back(), "Completed") << seen.dump(2);
  EXPECT_EQ(seen["doneBadge"], "Operational");
  EXPECT_NE(seen["material"].get<std::string>().find("PLA"), std::string::npos) << seen.dump(2);
  EXPECT_TRUE(rig.sim(0).lastUpload().ok()) << rig.sim(0).summaryJson();

  // The key was kept across the reload; the cancel button reached the printer.
  EXPECT_EQ(seen["keyKept"], true);
  EXPECT_EQ(seen["cancelStages"].back(), "Cancelled");
  EXPECT_GE(rig.sim(1).counters().cancels, 1u);
  for (const char* shot : {"printers.png", "job-done.png", "job-cancelled.png"})
    EXPECT_GT(fs::file_size(output + "/" + shot), 1000u) << shot;
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
