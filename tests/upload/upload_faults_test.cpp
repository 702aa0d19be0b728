// Transfers that end early: cancels, time-outs, port failures, hang-ups, and
// the set-up failing.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "link/upload_packets.h"
#include "link/upload_source.h"
#include "link/upload_transfer_error.h"
#include "upload_fixture.h"

namespace {

using namespace jex;
using namespace jex::test;
using Write = ScriptedSerial::WriteBehaviour;

// Goes by size alone, so a shorter last packet gets no reply from a handler that uses this.
bool IsFullPacket(const std::string& bytes) { return bytes.size() == kPacketSize + kPacketFramingBytes; }

// Each write takes 10 ms, so the cancel at 25 ms falls while the first few of the 20 packets are
// going out. The test itself sets JobEnded at 500 ms, in the place of the query, and the transfer
// has to notice it.
TEST_F(UploadTest, a_cancel_stops_the_packets_and_ends_when_query_sets_ended) {
  serial.defaultWrite = {Write::Pending, 10};
  serial.At(25, [this] { context->jobState = JobCancelling; });
  serial.At(500, [this] { context->jobState = JobEnded; });
  // Keep the port busy so the wait does not time out before the cancel ends.
  for (uint32_t t = 0; t < 600; t += 50) serial.Send("$\n", t);
  Run(JobText(20 * 8192));
  Wire wire = ParseWire(serial.writes());
  EXPECT_LT(wire.packets.size(), 6u);
  EXPECT_FALSE(wire.finished);
  EXPECT_TRUE(Logged("PrintFile() Unexpected state 5"));
  EXPECT_TRUE(Logged("PrintFile() Job sent to the printer"));
  // No time-out may occur here: the "$" lines come every 50 ms up to 550 ms, so the port is never
  // silent for 3000 ms before the state changes.
  EXPECT_EQ(serial.waitTimeouts(), 0u);
  EXPECT_EQ(context->jobState.load(), JobEnded);
  EXPECT_LT(context->uploadBytesSent.load(), context->uploadBytesTotal.load());
  ExpectCleanEnd();
}

// Starts like the cancel above, but nothing sets JobEnded and no line arrives. The wait's own
// time-out is then the only way out, and the transfer must set JobEnded itself.
TEST_F(UploadTest, a_cancel_that_is_not_finished_ends_after_3000_ms_of_silence) {
  serial.defaultWrite = {Write::Pending, 10};
  serial.At(25, [this] { context->jobState = JobCancelling; });
  Run(JobText(20 * 8192));
  EXPECT_FALSE(ParseWire(serial.writes()).finished);
  EXPECT_EQ(serial.waitTimeouts(), 1u);
  EXPECT_TRUE(Logged("PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 0"));
  EXPECT_GE(serial.now(), 3000u);
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

TEST_F(UploadTest, a_silent_plus_model_gives_up_after_50_delays) {
  UseModel(Model::Plus);
  // Without these empty reads the wait would block until its 3000 ms limit and the count of delays
  // could not reach 50; a later test covers that case.
  serial.emptyReadAfterMs = 10;  // the port ends silent reads now and then
  Run(JobText(3 * 8192));
  EXPECT_EQ(serial.writes().size(), 2u);  // the command and packet 0, which is never answered
  EXPECT_EQ(Count("PrintFile() Waiting delay..."), 50u);
  EXPECT_EQ(serial.sleeps(), 50u);
  // 50 sleeps of 100 ms each make 5000 ms. That is longer than the wait's limit, yet no wait times
  // out, because each single wait is ended early by a read.
  EXPECT_EQ(serial.sleptMs(), 5000u);
  EXPECT_TRUE(Logged("PrintFile() Send timeout..."));
  EXPECT_FALSE(Logged("PrintFile() Job sent to the printer"));
  EXPECT_EQ(serial.waitTimeouts(), 0u);
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

TEST_F(UploadTest, plus_model_delays_count_only_consecutive_blocked_turns) {
  UseModel(Model::Plus);
  serial.emptyReadAfterMs = 10;
  // Each full packet is answered after about 40 blocked turns.
  serial.onWrite = [this](const std::string& bytes) {
    // 4000 ms at 100 ms a delay is about 40 blocked turns, under the limit of 50. The last packet
    // has 7 bytes, so it is not answered, and the transfer must end without that reply.
    if (IsFullPacket(bytes)) serial.Send("ok\n", 4000);
  };
  std::string job = JobText(3 * 8192 + 7);
  Run(job);
  EXPECT_EQ(ParseWire(serial.writes()).Payload(), job);
  // Three full packets at about 40 delays each give about 120. A count that was not reset after
  // each reply would reach 50 during the second packet and end the transfer.
  EXPECT_GT(serial.sleeps(), 100u);
  EXPECT_FALSE(Logged("PrintFile() Send timeout..."));
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

// Here emptyReadAfterMs is left alone, so the pending read never ends and the loop gets no further
// turns. The 3000 ms wait therefore runs out before 50 delays are counted.
TEST_F(UploadTest, a_plus_model_whose_reads_never_end_times_out_by_the_wait) {
  UseModel(Model::Plus);
  Run(JobText(2 * 8192));
  EXPECT_LT(Count("PrintFile() Waiting delay..."), 50u);
  EXPECT_EQ(serial.waitTimeouts(), 1u);
  EXPECT_TRUE(Logged("PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 0"));
  EXPECT_TRUE(Logged("PrintFile() Job sent to the printer"));
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

TEST_F(UploadTest, a_write_that_never_completes_ends_by_the_3000_ms_wait) {
  // Writes are numbered from 0: the command is 0, packet 0 is 1, so the one that stalls is packet
  // 1. It still appears in writes(), which makes three.
  serial.SetWrite(2, {Write::Stall});
  Run(JobText(5 * 8192));
  EXPECT_EQ(serial.writes().size(), 3u);
  EXPECT_EQ(serial.waitTimeouts(), 1u);
  // Exact, not a lower bound: nothing before the stalled write moves the fake's clock, so the
  // single time-out accounts for all of it.
  EXPECT_EQ(serial.now(), 3000u);
  EXPECT_TRUE(Logged("PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 0"));
  EXPECT_TRUE(Logged("PrintFile() Job sent to the printer"));
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

TEST_F(UploadTest, a_failed_wait_ends_the_transfer_like_a_time_out) {
  // A failed wait logs its own message and then takes the same path as a time-out, so both
  // messages are expected from one event.
  serial.SetWaitResult(3, platform::kWaitFailed);
  Run(JobText(5 * 8192));
  EXPECT_TRUE(Logged("PrintFile() WaitForMultipleObjects() failed..., nPacketNumber = 0"));
  EXPECT_TRUE(Logged("PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 0"));
  EXPECT_FALSE(ParseWire(serial.writes()).finished);
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

TEST_F(UploadTest, an_unknown_wait_result_is_logged_and_the_transfer_goes_on) {
  serial.SetWaitResult(3, 0x80);
  std::string job = JobText(5 * 8192);
  Run(job);
  EXPECT_TRUE(Logged("PrintFile() WaitForMultipleObjects() unknown error..., nPacketNumber = 0"));
  // The whole payload must still arrive, so the turn with the odd result may neither skip a packet
  // nor send one twice.
  EXPECT_EQ(ParseWire(serial.writes()).Payload(), job);
  EXPECT_TRUE(ParseWire(serial.writes()).finished);
  ExpectCleanEnd();
}

// One way for a write to go wrong, with the exact log message it must leave. The name becomes the
// suffix of the test's name.
struct WriteFault {
  const char* name;
  Write behaviour;
  const char* message;
};

class UploadWriteFaults : public UploadTest, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(UploadWriteFaults, a_packet_that_does_not_go_out_ends_the_transfer) {
  const WriteFault f = GetParam();
  // Write 3 is packet 2, after the command and packets 0 and 1.
  serial.SetWrite(3, f.behaviour);
  int32_t result = Run(JobText(6 * 8192));
  EXPECT_TRUE(Logged(f.message)) << LogText();
  // No packet after the one that was lost, and the state stays where it was.
  EXPECT_EQ(ParseWire(serial.writes()).packets.size(), f.behaviour.kind == Write::Fail ? 2u : 3u);
  EXPECT_EQ(context->jobState.load(), JobSendingData);
  EXPECT_FALSE(Logged("PrintFile() Job sent to the printer"));
  // Only packets 0 and 1 count as sent, 16384 bytes; the lost packet must not be added, even when
  // 100 of its bytes went out.
  EXPECT_EQ(context->uploadBytesSent.load(), 2u * 8192);
  EXPECT_EQ(result, f.behaviour.kind == Write::Short ? 1 : 0);
  ExpectCleanEnd();
}

// The log shows error codes in hexadecimal: 31 is 0x1F and 1117 is 0x45D. The short write sets no
// error code of its own, yet the transfer must report 0x1D for it.
INSTANTIATE_TEST_SUITE_P(
    upload_test, UploadWriteFaults,
    ::testing::Values(WriteFault{"at_once", {Write::Fail, 0, 31}, "PrintFile() Failed to write to the device: 0x0000001F"},
                      WriteFault{"when_collected", {Write::FailLater, 5, 1117},
                                 "PrintFile() GetOverlappedResult failed with 0x0000045D"},
                      WriteFault{"short", {Write::Short, 0, 0, 100},
                                 "PrintFile() Failed to write to the device: 0x0000001D"}),
    [](const ::testing::TestParamInfo<WriteFault>& param) { return std::string(param.param.name); });

TEST_F(UploadTest, a_closed_port_ends_the_transfer_at_its_first_read) {
  serial.CloseHandle(port);
  // The context gets the invalid handle as well, so the transfer starts with no usable port.
  // ExpectCleanEnd still wants two events, so both are made before the first read fails.
  context->portHandle.store(platform::kInvalidHandle);
  int32_t result = Run(JobText(100));
  EXPECT_TRUE(Logged("PrintFile() Failed to read from the device: 0x00000006"));
  EXPECT_TRUE(serial.writes().empty());
  // The state is still the one Run() set, because the failure comes before the command is written.
  EXPECT_EQ(context->jobState.load(), JobUploadStart);
  EXPECT_EQ(result, 0);
  ExpectCleanEnd();
}

TEST_F(UploadTest, a_failed_read_is_logged_and_the_next_read_goes_on) {
  serial.defaultWrite = {Write::Pending, 10};
  // Writes take 10 ms each, so a failure at 15 ms hits the read while packets are still going out.
  // The transfer must start another read and not give up.
  serial.FailRead(1117, 15);
  std::string job = JobText(4 * 8192);
  Run(job);
  EXPECT_TRUE(Logged("PrintFile() GetOverlappedResult failed with 0x0000045D"));
  EXPECT_EQ(ParseWire(serial.writes()).Payload(), job);
  EXPECT_TRUE(ParseWire(serial.writes()).finished);
  EXPECT_GT(serial.readsStarted(), 1u);
  ExpectCleanEnd();
}

TEST_F(UploadTest, a_hang_up_in_the_middle_ends_the_transfer_and_closes_the_port) {
  UseModel(Model::Plus);
  AnswerLikePrinter(serial, Model::Plus, 5);
  // With a reply 5 ms after each full packet, 40 packets need about 200 ms, so 20 ms is well
  // inside the transfer.
  serial.At(20, [this] { serial.HangUp(); });
  Run(JobText(40 * 8192));
  // Either the pending read or the next write may meet the hang-up first, so both messages are
  // accepted.
  EXPECT_TRUE(Logged("PrintFile() Failed to read from the device: 0x0000006D") ||
              Logged("PrintFile() Failed to write to the device: 0x0000006D"));
  EXPECT_FALSE(ParseWire(serial.writes()).finished);
  EXPECT_EQ(context->jobState.load(), JobSendingData);
  ExpectCleanEnd();
}

TEST_F(UploadTest, an_event_that_cannot_be_made_throws_and_leaves_the_port_open) {
  // The transfer makes two events. Failing the first and then the second checks that an event
  // already made is closed again when the next one cannot be.
  for (size_t failing : {0u, 1u}) {
    ScriptedSerial local;
    platform::Handle localPort = local.OpenTestPort();
    context->portHandle.store(localPort);
    local.FailCreateEvent(failing, 8);
    context->jobState = JobUploadStart;
    UploadSource job;
    job.header = "G1 X1\n";
    try {
      RunUploadTransfer(context, job, replies);
      ADD_FAILURE() << "no exception";
    } catch (const UploadTransferError& e) {
      EXPECT_EQ(e.code, 8u);
      EXPECT_EQ(e.lastResult, 0);
    }
    EXPECT_EQ(local.OpenEvents(), 0u);
    // The failed attempt is counted too: 1 when the first event fails, 2 when the second does.
    EXPECT_EQ(local.EventsCreated(), failing + 1);
    // Unlike the ends that ExpectCleanEnd checks, an exception leaves the port with the caller, so
    // the test closes it by hand.
    EXPECT_TRUE(local.IsOpen(localPort));
    EXPECT_EQ(context->portHandle.load(), localPort);
    EXPECT_EQ(context->jobState.load(), JobUploadStart);
    EXPECT_TRUE(local.writes().empty());
    local.CloseHandle(localPort);
    // The context outlives the local fake, so it gets the fixture's port back before the local one
    // is destroyed.
    context->portHandle.store(port);
  }
  // Makes the fixture's serial the installed API again, after the local fakes were used in its
  // place.
  platform::SetSerialApiForTesting(&serial);
}

// A port whose wait throws std::bad_alloc once the upload is under way with
// this many reads and writes in flight.
class ThrowingWaitSerial : public ScriptedSerial {
 public:
  explicit ThrowingWaitSerial(size_t inFlight) : inFlight_(inFlight) {}
  uint32_t WaitForMultiple(uint32_t count, const platform::Handle* events, uint32_t timeoutMs) override {
    // Two writes mean the command and packet 0 have been issued. Until the wanted number of
    // operations is in flight, the normal wait runs, so the throw comes at a known point.
    if (writes().size() >= 2 && OperationsInFlight() >= inFlight_) throw std::bad_alloc();
    return ScriptedSerial::WaitForMultiple(count, events, timeoutMs);
  }

 private:
  size_t inFlight_;
};

struct ThrowCase {
  const char* name;
  bool stallSecondWrite;  // the read and packet 0 are in flight; else the read alone
};

class UploadThrows : public UploadTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(UploadThrows, nothing_is_left_in_flight_on_the_records_the_transfer_drops) {
  {
    ThrowingWaitSerial local(GetParam().stallSecondWrite ? 2 : 1);
    platform::Handle localPort = local.OpenTestPort();
    context->portHandle.store(localPort);
    // Write 1 is packet 0. Stalled, it stays in flight next to the read and gives the count of 2;
    // otherwise writes complete and the read alone gives 1.
    if (GetParam().stallSecondWrite) local.SetWrite(1, {Write::Stall});
    context->jobState = JobUploadStart;
    UploadSource job;
    job.header = JobText(5 * 8192);
    try {
      RunUploadTransfer(context, job, replies);
      ADD_FAILURE() << "no exception";
    } catch (const UploadTransferError& e) {
      // The std::bad_alloc must not leave the transfer as it is; the caller sees it as an
      // UploadTransferError with the out-of-memory code.
      EXPECT_EQ(e.code, uint32_t{platform::kErrorNotEnoughMemory});
    }
    // An overlapped operation still writes to its record when it completes. The transfer must
    // therefore cancel what is pending and let it finish before the records go out of scope and
    // the events are closed.
    EXPECT_EQ(local.OperationsInFlight(), 0u);
    EXPECT_GE(local.cancels(), 1u);
    EXPECT_EQ(local.OpenEvents(), 0u);
    EXPECT_TRUE(local.IsOpen(localPort));
    EXPECT_EQ(context->portHandle.load(), localPort);
    EXPECT_TRUE(local.violations().empty()) << local.violations().front();
    local.CloseHandle(localPort);
    context->portHandle.store(port);
  }
  platform::SetSerialApiForTesting(&serial);
}

INSTANTIATE_TEST_SUITE_P(upload_test, UploadThrows,
                         ::testing::Values(ThrowCase{"with_a_read_in_flight", false},
                                           ThrowCase{"with_a_write_in_flight", true}),
                         [](const ::testing::TestParamInfo<ThrowCase>& param) { return std::string(param.param.name); });

TEST_F(UploadTest, the_stop_done_event_is_clear_while_the_upload_runs) {
  // The event starts signalled, so the test fails unless the transfer clears it before its first
  // write and signals it again at the end.
  platform::Handle stopDone = serial.CreateEvent(true, true);
  context->stopDoneEvent.reset(stopDone);
  bool clearDuringUpload = true;
  serial.onWrite = [&](const std::string&) { clearDuringUpload = clearDuringUpload && !serial.IsSignalled(stopDone); };
  Run(JobText(3 * 8192));
  EXPECT_TRUE(clearDuringUpload);
  EXPECT_TRUE(serial.IsSignalled(stopDone));
  // ExpectCleanEnd cannot be used here, since this event is a third one and it expects exactly
  // two. The handle is released from the context so that the test can close it and then count the
  // open events.
  serial.CloseHandle(context->stopDoneEvent.release());
  EXPECT_FALSE(serial.IsOpen(port));
  EXPECT_EQ(serial.OpenEvents(), 0u);
  EXPECT_TRUE(serial.violations().empty());
}

TEST_F(UploadTest, a_read_event_that_fires_early_does_not_start_a_second_read) {
  serial.defaultWrite = {Write::Pending, 10};
  // The read channel's event is the first event the transfer makes.
  platform::Handle readEvent = reinterpret_cast<platform::Handle>(static_cast<uintptr_t>(serial.HandleValue(port)) + 1);
  serial.At(15, [&] { serial.SetEvent(readEvent); });
  serial.Send("ok\n", 40);
  std::string job = JobText(4 * 8192);
  Run(job);
  // 0x3E4 is 996, the error for an operation that is not complete yet. The read must stay pending,
  // so that the "ok" sent at 40 ms is still received, and just once.
  EXPECT_TRUE(Logged("PrintFile() GetOverlappedResult failed with 0x000003E4"));
  EXPECT_EQ(Responses(), std::vector<std::string>{"ok"});
  EXPECT_EQ(ParseWire(serial.writes()).Payload(), job);
  ExpectCleanEnd();
}

}  // namespace
