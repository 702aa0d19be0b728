// How an upload ends when the firmware misbehaves, end to end through
// InitializePrint, PrintFile, Query and Cleanup against the virtual printer:
// error lines, refusals, silence, a hang-up and an overlong reply line. Each
// case checks PrintFile's result, the job state, the messages, and that no
// descriptor is left open.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "api/hresult.h"
#include "jexsim/report.h"
#include "link/status_reply.h"
#include "platform/serial.h"
#include "upload_e2e.h"

namespace jex {
namespace {

using jex::sim::Event;
using jex::sim::Fault;
using jex::sim::FaultKind;
using jex::sim::UploadEnd;
using test::MakeFault;
using test::Occurrences;
using test::OpenPrinter;
using test::PrinterRig;

constexpr char kJobSent[] = "PrintFile() Job sent to the printer\n";
constexpr char kSendTimeout[] = "PrintFile() Send timeout...\n";
constexpr char kWaitTimeout[] = "PrintFile() WaitForMultipleObjects() wait timeout...";

struct FaultCase {
  const char* name;
  const char* model;
  std::vector<Fault> faults;
  int32_t jobState;            // after PrintFile
  const char* firmwareError;   // the printer's lastFirmwareError after PrintFile
  UploadEnd printerSaw;        // how the printer saw the upload end
  uint32_t packetsReceived;    // data packets that reached the printer
  std::vector<const char*> logHas;
  std::vector<const char*> logLacks;
  const char* laterStatus;     // the job status a later Query reads; null: not asked
  int delaysAfterLastSend = -1;  // "Waiting delay" lines after the last packet; -1: not counted
};

// The log after the last data packet was sent.
std::string AfterLastPacket(const std::string& log) {
  const std::size_t at = log.rfind("PrintFile() Send JEX Buffer: ");
  return at == std::string::npos ? std::string() : log.substr(at);
}

// 23 KB of G-code: two full packets and a short one (plus the header).
const std::string& Job() {
  static const std::string job = test::SampleJob(40);
  return job;
}

// Test names and failure messages show a case by its name.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class FirmwareFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FirmwareFault, UploadEndsAsTheFirmwareMakesIt) {
  const FaultCase& c = GetParam();
  const std::size_t descriptorsBefore = test::OpenDescriptorCount();
  {
    jex::sim::Settings settings = test::SimModel(c.model);
    settings.faults = c.faults;
    PrinterRig rig(c.model, settings);
    OpenPrinter printer(rig);
    ASSERT_EQ(printer.result, S_OK) << rig.Log();

    EXPECT_EQ(printer.Print("job.gcode", Job()), S_OK);
    const std::string log = rig.Log();
    EXPECT_EQ(printer.get().jobState.load(), c.jobState) << log;
    EXPECT_EQ(printer.get().lastFirmwareError.text(), c.firmwareError);
    EXPECT_EQ(printer.get().portHandle.load(), platform::kInvalidHandle);
    EXPECT_NE(log.find("PrintFile() Protocol Handler result: 0\n"), std::string::npos);
    for (const char* text : c.logHas) {
      EXPECT_NE(log.find(text), std::string::npos) << "missing: " << text << "\n" << log;
    }
    if (c.delaysAfterLastSend >= 0) {
      EXPECT_EQ(Occurrences(AfterLastPacket(log), "PrintFile() Waiting delay...\n"), size_t(c.delaysAfterLastSend));
    }
    for (const char* text : c.logLacks) {
      EXPECT_EQ(log.find(text), std::string::npos) << "present: " << text;
    }

    if (c.printerSaw != UploadEnd::InProgress) {
      ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));
    }
    const jex::sim::UploadReport upload = rig.sim().lastUpload();
    EXPECT_EQ(upload.end, c.printerSaw) << rig.sim().summaryJson();
    if (c.printerSaw != UploadEnd::HungUp) {
      EXPECT_TRUE(upload.errors.empty()) << rig.sim().summaryJson();
    }
    EXPECT_EQ(upload.packets, c.packetsReceived) << rig.sim().summaryJson();
    for (const auto& check : upload.packetChecks) {
      EXPECT_TRUE(check.ok()) << "packet " << check.index;
    }

    if (c.laterStatus) {
      const test::QueryAnswer status = test::QueryKey(&printer.context, test::kJobStatusKey);
      EXPECT_EQ(status.result, S_OK);
      EXPECT_EQ(status.text, c.laterStatus);
    }
  }
  EXPECT_EQ(test::OpenDescriptorCount(), descriptorsBefore);
}

Fault ReplyAt(int64_t packet, const char* text) { return MakeFault(FaultKind::Reply, Event::Packet, packet, text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareFault,
    ::testing::Values(
        // A plus-series printer waits for the answer to every full packet, so
        // the error line is read before anything else is sent.
        FaultCase{"NoCartridgeError", "plus", {ReplyAt(1, "E5")}, JobEnded, "E5", UploadEnd::Refused, 2,
                  {"PrintFile() Error response: E5\n", kJobSent}, {"uploadDidFinish"},
                  "{\"Status\": \"Completed\"}"},
        FaultCase{"ErrorZero", "plus", {ReplyAt(1, "E0")}, JobEnded, "E0", UploadEnd::Refused, 2,
                  {"PrintFile() Error response: E0\n", kJobSent}, {"uploadDidFinish"}, "Error - Printing"},
        FaultCase{"AppError", "plus", {ReplyAt(0, "TAMAPP_ERR@busy")}, JobEnded, "", UploadEnd::Refused, 1,
                  {"PrintFile() Error response: TAMAPP_ERR@busy\n", kJobSent}, {"uploadDidFinish"}, nullptr},
        FaultCase{"AppAcknowledgeEndsLikeAnError", "plus", {ReplyAt(0, "tamapp_ack@1")}, JobEnded, "",
                  UploadEnd::Refused, 1, {"PrintFile() Error response: tamapp_ack@1\n", kJobSent},
                  {"uploadDidFinish"}, nullptr},
        // "no" releases the wait without a count; the next packet follows.
        FaultCase{"NoLinesSendNothingTwice", "plus", {ReplyAt(-1, "no")}, JobEnded, "", UploadEnd::Finished, 4,
                  {"PrintFile() Get NO nPacketNumber = 0\n", "PrintFile() Send uploadDidFinish...\n", kJobSent},
                  {"nPacketNumber = 1", kSendTimeout}, nullptr},
        // Silence completes no read, so the wait after the first delay runs
        // its 3000 ms and ends the upload.
        FaultCase{"SilentPlusPrinterEndsByTheWait", "plus", {MakeFault(FaultKind::Silence, Event::Packet, 0)},
                  JobEnded, "", UploadEnd::InProgress, 1, {kWaitTimeout, kJobSent},
                  {"uploadDidFinish", kSendTimeout}, nullptr, 1},
        // A plain printer's silence holds nothing back.
        FaultCase{"SilentPlainPrinterGetsTheWholeJob", "plain", {MakeFault(FaultKind::Silence, Event::UploadCommand)},
                  JobEnded, "", UploadEnd::Finished, 4, {"PrintFile() Send uploadDidFinish...\n", kJobSent},
                  {"PrintFile() Firmware response", kWaitTimeout}, nullptr},
        FaultCase{"HangUpInTheMiddle", "plus", {MakeFault(FaultKind::HangUp, Event::Packet, 1)}, JobSendingData, "",
                  UploadEnd::HungUp, 2,
                  {"PrintFile() GetOverlappedResult failed with 0x0000006D\n",
                   "PrintFile() Failed to read from the device: 0x0000006D\n"}, {"uploadDidFinish"}, nullptr},
        // Nothing after a line of 1024 characters or more is taken, so the
        // "ok" behind it never releases the wait; the line's bytes keep the
        // reads completing, so the wait gives up after 50 delays.
        FaultCase{"OverlongReplyLineStallsTheReplies", "plus",
                  {MakeFault(FaultKind::LongLine, Event::Packet, 1)}, JobEnded, "", UploadEnd::InProgress, 2,
                  {"PrintFile() Firmware response: ok, nPacketNumber = 0\n", kSendTimeout},
                  {"nPacketNumber = 1\n", "xxxx", kWaitTimeout}, nullptr, 50}),
    [](const ::testing::TestParamInfo<FaultCase>& faultCase) { return std::string(faultCase.param.name); });

}  // namespace
}  // namespace jex
#endif
