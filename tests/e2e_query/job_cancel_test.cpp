// Cancelling a job end to end: during the upload (by the last status code),
// after it, and with the printer unplugged.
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

void UnplugAndWait(PrinterRig& rig) {
  rig.sim().hangUp();
  ASSERT_TRUE(rig.sim().waitFor([](const jex::sim::Counters& c) { return c.hungUp; }));
}

// Without a printer that reported "Ending", the cancel cannot reach a printer
// the upload holds: the job is reported complete, and the upload goes on.
TEST(JobCancel, DuringUploadWithoutEndingCompletesAndTheUploadGoesOn) {
  PrinterRig rig("plus", SlowUploadSettings());
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  BackgroundPrint print(rig, &printer.context, JobOfPackets(4), 1);
  ASSERT_TRUE(WaitForJobState(printer.get(), JobSendingData));

  const Answer answer = Ask(&printer.context, kJobCancelKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(U8(answer.text), U8(kCompleted));
  EXPECT_EQ(printer.get().jobCompleted.load(), 1);
  EXPECT_NE(printer.get().jobState.load(), JobCancelling);
  EXPECT_NE(rig.Log().find("Query() Job is cancelled!\n"), std::string::npos);

  EXPECT_EQ(print.Join(), S_OK);
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));
  EXPECT_TRUE(rig.sim().lastUpload().ok()) << rig.sim().summaryJson();
  EXPECT_EQ(rig.sim().counters().cancels, 0u);
}

// After the printer reported "Ending" (9602) no cancel command is sent: the job
// is marked cancelling, which stops the upload, and the status query cannot
// open the port the upload holds. Unplugged afterwards, the printer's status
// cannot be had, and the cancel completes the job.
TEST(JobCancel, DuringUploadAfterEndingStopsTheUploadThenUnpluggedCompletes) {
  PrinterRig rig("plus", SlowUploadSettings());
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  printer.get().lastStatusCode.store(9602);
  const uint32_t queriesAtOpen = rig.sim().counters().statusQueries;
  BackgroundPrint print(rig, &printer.context, JobOfPackets(6), 1);
  ASSERT_TRUE(WaitForJobState(printer.get(), JobSendingData));

  Answer answer = Ask(&printer.context, kJobCancelKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, u"Ending");
  EXPECT_EQ(printer.get().jobCompleted.load(), 0);
  EXPECT_EQ(print.Join(), S_OK);
  const jex::sim::UploadReport upload = rig.sim().lastUpload();
  EXPECT_NE(upload.end, jex::sim::UploadEnd::Finished);
  EXPECT_LT(upload.receivedBytes, upload.announcedSize);
  EXPECT_EQ(rig.sim().counters().cancels, 0u);
  EXPECT_EQ(rig.sim().counters().statusQueries, queriesAtOpen);
  EXPECT_EQ(printer.get().jobState.load(), JobEnded);

  UnplugAndWait(rig);
  answer = Ask(&printer.context, kJobCancelKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(U8(answer.text), U8(kCompleted));
  EXPECT_EQ(printer.get().jobCompleted.load(), 1);
  EXPECT_NE(rig.Log().find("Query() Job is cancelled done with USB unplug!\n"), std::string::npos);
}

// After the upload the cancel command goes to the printer, then a status query;
// "Ending" from the printer ends the job.
TEST(JobCancel, AfterTheUploadSendsTheCancelAndEndsOnEnding) {
  jex::sim::Settings settings = SimModel("plain");
  settings.statesAfterCancel = {9602};
  PrinterRig rig("plain", settings);
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  std::u16string jobPath = rig.WriteJob("job.gcode", SampleJob(2));
  ASSERT_EQ(PrintFile(W(jobPath), W(u""), W(u""), 1, nullptr, &printer.context), S_OK);
  ASSERT_EQ(printer.get().jobState.load(), JobEnded);

  const Answer answer = Ask(&printer.context, kJobCancelKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, u"Done");
  EXPECT_EQ(printer.get().jobState.load(), JobEnded);
  EXPECT_EQ(printer.get().lastStatusCode.load(), 9602);
  EXPECT_EQ(rig.sim().counters().cancels, 1u);
  const std::vector<jex::sim::ReceivedCommand> commands = rig.sim().commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[commands.size() - 2].text, "JEXv3/config=print:[cancel]");
  EXPECT_EQ(commands.back().text, "JEXv3/query=j");
}

// A cancel that leaves the printer stopping keeps the job cancelling; unplugged
// then, the next cancel completes the job.
TEST(JobCancel, StoppingThenUnpluggedCompletes) {
  jex::sim::Settings settings = SimModel("plain");
  settings.statesAfterCancel = {12};
  PrinterRig rig("plain", settings);
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  std::u16string jobPath = rig.WriteJob("job.gcode", SampleJob(2));
  ASSERT_EQ(PrintFile(W(jobPath), W(u""), W(u""), 1, nullptr, &printer.context), S_OK);

  Answer answer = Ask(&printer.context, kJobCancelKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, u"Stopping");
  EXPECT_EQ(printer.get().jobState.load(), JobCancelling);
  EXPECT_EQ(printer.get().jobCompleted.load(), 0);

  UnplugAndWait(rig);
  answer = Ask(&printer.context, kJobCancelKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(U8(answer.text), U8(kCompleted));
  EXPECT_EQ(printer.get().jobCompleted.load(), 1);
  EXPECT_NE(rig.Log().find("Query() Job is cancelled with USB unplug!\n"), std::string::npos);
}

}  // namespace
}  // namespace jex
#endif
