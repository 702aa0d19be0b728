// The job status across a whole job, end to end: refused before and during the
// upload, then the printer's states until the job is complete.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <string>

#include "api/hresult.h"
#include "link/status_reply.h"
#include "query_session.h"
#include "support/wide.h"

namespace jex {
namespace {

using namespace test;

TEST(JobStatus, BeforeDuringAndAfterAWholeJob) {
  jex::sim::Settings settings = SlowUploadSettings();
  // printing, cooling, ending, completed
  settings.statesAfterUpload = {2, 5, 9602, 10};
  PrinterRig rig("plus", settings);
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  const uint32_t queriesAtOpen = rig.sim().counters().statusQueries;

  Answer answer = Ask(&printer.context, kJobStatusKey);
  EXPECT_EQ(answer.capacity, 128u);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, u"Error - Buffering");
  // A short buffer gets the beginning of the text and a terminating zero.
  answer = AskWithCapacity(&printer.context, kJobStatusKey, 5);
  EXPECT_EQ(answer.text, u"Erro");

  BackgroundPrint print(rig, &printer.context, JobOfPackets(4), 7);
  ASSERT_TRUE(WaitForJobState(printer.get(), JobSendingData));
  answer = Ask(&printer.context, kJobStatusKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, u"Communication error");
  EXPECT_EQ(print.Join(), S_OK);
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));
  ASSERT_TRUE(rig.sim().lastUpload().ok()) << rig.sim().summaryJson();
  // Neither answer came from the printer.
  EXPECT_EQ(rig.sim().counters().statusQueries, queriesAtOpen);

  // 9602 reads "Ending" in the status table; with the job ended it is "Done".
  for (const char16_t* expected : {u"Printing", u"Cooling", u"Done", kCompleted}) {
    answer = Ask(&printer.context, kJobStatusKey);
    EXPECT_EQ(answer.result, S_OK);
    EXPECT_EQ(U8(answer.text), U8(expected));
  }
  EXPECT_EQ(printer.get().lastStatusCode.load(), 10);
  EXPECT_EQ(printer.get().jobCompleted.load(), 1);
  EXPECT_EQ(rig.sim().counters().statusQueries, queriesAtOpen + 4);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("AsyncCommand() Device status message: 'Cooling'"), std::string::npos) << log;
  EXPECT_NE(log.find("Query() Job is completed!\n"), std::string::npos);
}

// A job numbered -1 that the printer reports done is answered "Busy"; once the
// printer is unplugged, a cancel completes the job and the status cannot be had.
TEST(JobStatus, DoneJobNumberedMinusOneIsBusyThenUnpluggedCancelCompletes) {
  jex::sim::Settings settings = SimModel("plain");
  settings.statesAfterUpload = {9509};
  PrinterRig rig("plain", settings);
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  std::u16string jobPath = rig.WriteJob("job.gcode", SampleJob(2));
  ASSERT_EQ(PrintFile(W(jobPath), W(u""), W(u""), -1, nullptr, &printer.context), S_OK);
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));
  ASSERT_TRUE(rig.sim().lastUpload().ok()) << rig.sim().summaryJson();

  Answer answer = Ask(&printer.context, kJobStatusKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, u"Busy");
  EXPECT_EQ(printer.get().jobCompleted.load(), 0);

  rig.sim().hangUp();
  ASSERT_TRUE(rig.sim().waitFor([](const jex::sim::Counters& c) { return c.hungUp; }));
  const uint32_t cancelsBefore = rig.sim().counters().cancels;
  answer = Ask(&printer.context, kJobCancelKey);
  EXPECT_EQ(answer.capacity, 1024u);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(U8(answer.text), U8(kCompleted));
  EXPECT_EQ(printer.get().jobCompleted.load(), 1);
  EXPECT_EQ(printer.get().jobState.load(), JobEnded);
  EXPECT_EQ(rig.sim().counters().cancels, cancelsBefore);
  EXPECT_NE(rig.Log().find("Query() Job is cancelled!\n"), std::string::npos);

  answer = Ask(&printer.context, kJobStatusKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, u"Communication error");
}

}  // namespace
}  // namespace jex
#endif
