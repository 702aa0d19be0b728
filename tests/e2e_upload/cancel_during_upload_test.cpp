// A cancel through Query on a second thread while PrintFile uploads on the
// first, against the virtual printer, for both readings of the last status
// code: with "Ending" (9602) last reported the cancel takes the job over and the
// packets stop; with any other code it is answered at once and the upload goes
// on.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "api/hresult.h"
#include "jexsim/report.h"
#include "link/status_reply.h"
#include "platform/serial.h"
#include "upload_e2e.h"

namespace jex {
namespace {

using test::OpenPrinter;
using test::PrinterRig;
using test::QueryAnswer;

// A plus-series job of about 70 KB: nine packets, each full one waiting for its
// "ok".
const std::string& Job() {
  static const std::string job = test::SampleJob(100);
  return job;
}

// The packets of a whole upload: the full ones and a short last one.
uint32_t PacketsOf(const jex::sim::UploadReport& upload) { return upload.announcedSize / 8192 + 1; }

// Every descriptor the two threads used is closed again by the end.
class CancelDuringUpload : public ::testing::Test {
 protected:
  void SetUp() override { descriptorsBefore_ = test::OpenDescriptorCount(); }
  void TearDown() override { EXPECT_EQ(test::OpenDescriptorCount(), descriptorsBefore_); }
  std::size_t descriptorsBefore_ = 0;

  // Runs PrintFile on this thread and the cancel on another once `packets`
  // packets have reached the printer. Gives the cancel's answer, the job state
  // right after it, and the packets the printer had by then.
  struct Outcome {
    int32_t printResult = -1;
    QueryAnswer status;  // the job status asked just before the cancel
    QueryAnswer cancel;
    int32_t stateAfterCancel = -1;
    uint32_t packetsAtCancel = 0;
  };
  Outcome PrintAndCancel(PrinterRig& rig, OpenPrinter& printer, uint32_t packets) {
    Outcome outcome;
    std::thread canceller([&] {
      if (!rig.sim().waitFor([packets](const jex::sim::Counters& c) { return c.packets >= packets; })) {
        ADD_FAILURE() << "the upload did not start";
        return;
      }
      outcome.status = test::QueryKey(&printer.context, test::kJobStatusKey);
      outcome.cancel = test::QueryKey(&printer.context, test::kJobCancelKey);
      outcome.stateAfterCancel = printer.get().jobState.load();
      outcome.packetsAtCancel = rig.sim().counters().packets;
    });
    outcome.printResult = printer.Print("job.gcode", Job());
    canceller.join();
    return outcome;
  }
};

TEST_F(CancelDuringUpload, AfterEndingWasReportedTheCancelStopsThePackets) {
  PrinterRig rig("plus");
  OpenPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  // As a status reply "j:9602" (Ending) before this job left it.
  printer.get().lastStatusCode.store(9602);
  const uint32_t statusQueriesBefore = rig.sim().counters().statusQueries;

  const Outcome outcome = PrintAndCancel(rig, printer, 2);
  EXPECT_EQ(outcome.printResult, S_OK);
  EXPECT_EQ(outcome.cancel.result, S_OK);
  // The status query cannot open the port the upload holds.
  EXPECT_EQ(outcome.cancel.text, "Ending");
  EXPECT_EQ(outcome.stateAfterCancel, JobCancelling);

  // The upload sent nothing more than the packet in flight, and ended by its
  // wait once the printer fell quiet.
  const jex::sim::Counters counters = rig.sim().counters();
  EXPECT_LE(counters.packets, outcome.packetsAtCancel + 1);
  const jex::sim::UploadReport upload = rig.sim().lastUpload();
  EXPECT_LT(counters.packets, PacketsOf(upload));
  EXPECT_EQ(upload.end, jex::sim::UploadEnd::InProgress);
  EXPECT_EQ(counters.cancels, 0u);
  EXPECT_EQ(counters.statusQueries, statusQueriesBefore);
  EXPECT_EQ(printer.get().jobState.load(), JobEnded);
  EXPECT_EQ(printer.get().portHandle.load(), platform::kInvalidHandle);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("PrintFile() Unexpected state 5\n"), std::string::npos);
  EXPECT_NE(log.find("PrintFile() WaitForMultipleObjects() wait timeout..."), std::string::npos);
  EXPECT_EQ(log.find("PrintFile() Send uploadDidFinish...\n"), std::string::npos);
  EXPECT_NE(log.find("AsyncCommand() Current state: 0x00000005\n"), std::string::npos);
}

TEST_F(CancelDuringUpload, OtherwiseTheCancelIsAnsweredAndTheUploadGoesOn) {
  PrinterRig rig("plus");
  OpenPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  printer.get().lastStatusCode.store(2);  // "Printing"
  const uint32_t statusQueriesBefore = rig.sim().counters().statusQueries;

  const Outcome outcome = PrintAndCancel(rig, printer, 2);
  EXPECT_EQ(outcome.printResult, S_OK);
  // Neither query touches the port while the upload runs.
  EXPECT_EQ(outcome.status.result, S_OK);
  EXPECT_EQ(outcome.status.text, "Communication error");
  EXPECT_EQ(rig.sim().counters().statusQueries, statusQueriesBefore);
  EXPECT_EQ(outcome.cancel.result, S_OK);
  EXPECT_EQ(outcome.cancel.text, "{\"Status\": \"Completed\"}");
  EXPECT_EQ(printer.get().jobCompleted.load(), 1);
  EXPECT_NE(outcome.stateAfterCancel, JobCancelling);

  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));
  const jex::sim::UploadReport upload = rig.sim().lastUpload();
  EXPECT_TRUE(upload.ok()) << rig.sim().summaryJson();
  EXPECT_EQ(upload.packets, PacketsOf(upload));
  EXPECT_EQ(rig.sim().counters().cancels, 0u);
  EXPECT_EQ(printer.get().jobState.load(), JobEnded);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("Query() Job is cancelled!\n"), std::string::npos);
  EXPECT_EQ(log.find("PrintFile() Unexpected state"), std::string::npos);
}

}  // namespace
}  // namespace jex
#endif
