// A printer that keeps sending something, but never the reply the upload waits
// for: stray bytes or lines that are not replies, every two seconds, for ten
// minutes. The upload must give up by time all the same, on the fake clock.
#include <gtest/gtest.h>

#include <string>

#include "link/upload_packets.h"
#include "upload_fixture.h"

namespace {

using namespace jex;
using namespace jex::test;
using Write = ScriptedSerial::WriteBehaviour;

constexpr uint32_t kTrickleEveryMs = 2000;
constexpr uint32_t kTrickleForMs = 10 * 60 * 1000;

void Trickle(ScriptedSerial& serial, const std::string& bytes, uint32_t fromMs = 0) {
  for (uint32_t t = fromMs + kTrickleEveryMs; t <= fromMs + kTrickleForMs; t += kTrickleEveryMs) serial.Send(bytes, t);
}

struct TrickleCase {
  const char* name;
  Model model;
  const char* trickle;   // what arrives every two seconds
  bool okToCommand;      // an "ok" (never followed by "$") answers the upload command
  bool stallThirdWrite;  // the third write never completes
  size_t writes;         // writes made before the upload gave up
  const char* lastMessage;
};

class UploadTrickle : public UploadTest, public ::testing::WithParamInterface<TrickleCase> {};

TEST_P(UploadTrickle, the_upload_gives_up_3000_ms_after_its_last_send) {
  const TrickleCase c = GetParam();
  UseModel(c.model);
  if (c.okToCommand) {
    serial.onWrite = [this](const std::string& bytes) {
      if (bytes.rfind("JEXv3/upload=", 0) == 0) serial.Send("ok\n", 1);
    };
  }
  if (c.stallThirdWrite) serial.SetWrite(2, {Write::Stall});
  Trickle(serial, c.trickle);
  Run(JobText(4 * PacketSizeOf(c.model)));

  // Every write here goes out at fake time 0, so the upload ends at 3000 ms.
  EXPECT_EQ(serial.now(), 3000u);
  EXPECT_EQ(serial.writes().size(), c.writes);
  EXPECT_TRUE(Logged("PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 0")) << LogText();
  EXPECT_EQ(Messages().back(), c.lastMessage);
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(
    upload_test, UploadTrickle,
    ::testing::Values(
        TrickleCase{"super_stray_bytes", Model::Super, ".", false, false, 1, "PrintFile() Job sent to the printer"},
        TrickleCase{"super_lines_that_are_no_reply", Model::Super, "echo:busy\n", false, false, 1,
                    "PrintFile() Job sent to the printer"},
        TrickleCase{"super_ok_without_its_dollar_line", Model::Super, ".", true, false, 1,
                    "PrintFile() Job sent to the printer"},
        TrickleCase{"plain_write_that_never_completes", Model::Plain, ".", false, true, 3,
                    "PrintFile() Job sent to the printer"}),
    [](const ::testing::TestParamInfo<TrickleCase>& param) { return std::string(param.param.name); });

TEST_F(UploadTest, a_super_model_that_trickles_after_the_finish_command_is_given_up_3000_ms_later) {
  UseModel(Model::Super);
  uint64_t finishAt = 0;
  serial.onWrite = [this, &finishAt](const std::string& bytes) {
    if (bytes == kUploadDidFinish) {
      finishAt = serial.now();
      Trickle(serial, ".");
      return;
    }
    serial.Send("ok\r\n", 1);
    serial.Send("$ready\r\n", 2);
  };
  std::string job = JobText(2 * kSuperPacketSize + 5);
  Run(job);
  Wire wire = ParseWire(serial.writes());
  EXPECT_TRUE(wire.Payload() == job);
  EXPECT_TRUE(wire.finished);
  EXPECT_GT(finishAt, 0u);
  EXPECT_EQ(serial.now(), finishAt + 3000);
  EXPECT_TRUE(Logged("PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 3"));
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

TEST_F(UploadTest, a_slow_super_model_that_answers_within_3000_ms_of_each_send_gets_the_whole_job) {
  UseModel(Model::Super);
  // Lines that are no reply between the sends, and each reply 2900 ms after
  // its write.
  serial.onWrite = [this](const std::string&) {
    serial.Send("echo:busy\n", 1000);
    serial.Send("echo:busy\n", 2000);
    serial.Send("ok\r\n", 2800);
    serial.Send("$ready\r\n", 2900);
  };
  std::string job = JobText(3 * kSuperPacketSize + 5);
  Run(job);
  Wire wire = ParseWire(serial.writes());
  EXPECT_TRUE(wire.Payload() == job);
  EXPECT_TRUE(wire.finished);
  EXPECT_FALSE(Logged("PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 4"));
  EXPECT_EQ(serial.waitTimeouts(), 0u);
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

TEST_F(UploadTest, a_plus_model_that_trickles_ends_by_its_turn_limit) {
  UseModel(Model::Plus);
  Trickle(serial, ".");
  Run(JobText(4 * kPacketSize));
  EXPECT_EQ(serial.writes().size(), 2u);  // the command and packet 0, which is never answered
  EXPECT_EQ(Count("PrintFile() Waiting delay..."), 50u);
  EXPECT_EQ(Messages().back(), "PrintFile() Send timeout...");
  EXPECT_LT(serial.now(), 50u * (kTrickleEveryMs + 100));
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

}  // namespace
