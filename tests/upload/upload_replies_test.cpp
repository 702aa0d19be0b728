// The firmware's reply lines during a transfer: how each kind moves the upload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/status_reply.h"
#include "link/upload_packets.h"
#include "upload_fixture.h"

namespace {

using namespace jex;
using namespace jex::test;

bool IsFullPacket(const std::string& bytes) { return bytes.size() == kPacketSize + kPacketFramingBytes; }
bool IsPacket(const std::string& bytes, uint32_t index) {
  // The upload command starts with "JEXv3/" and is ruled out first; its letters would otherwise be
  // read as a packet index.
  return bytes.size() >= kPacketFramingBytes && bytes.rfind("JEXv3/", 0) != 0 &&
         GetBigEndian32(reinterpret_cast<const unsigned char*>(bytes.data())) == index;
}

TEST_F(UploadTest, an_ok_to_the_upload_command_is_not_counted_as_a_packet) {
  serial.onWrite = [this](const std::string&) { serial.Send("ok\n"); };
  Run(JobText(8192 + 100));
  // Two replies carry number 0, the one to the command and the one to packet 0. Only the latter
  // moves the count, so the reply to packet 1, which holds the last 100 bytes, is logged with 1.
  EXPECT_EQ(Count("PrintFile() Firmware response: ok, nPacketNumber = 0"), 2u);
  EXPECT_EQ(Count("PrintFile() Firmware response: ok, nPacketNumber = 1"), 1u);
  EXPECT_TRUE(ParseWire(serial.writes()).finished);
  ExpectCleanEnd();
}

TEST_F(UploadTest, an_error_code_line_ends_the_transfer_and_is_kept) {
  serial.defaultWrite = {ScriptedSerial::WriteBehaviour::Pending, 5};
  serial.onWrite = [this](const std::string& bytes) {
    // The error comes 2 ms after packet 1 is written, while writes take 5 ms. Packet 2 may be on
    // its way by then, which is why up to three packets are accepted below.
    if (IsPacket(bytes, 1)) serial.Send("E3\r\n", 2);
  };
  Run(JobText(5 * 8192));
  EXPECT_EQ(context->lastFirmwareError.text(), "E3");
  EXPECT_EQ(context->jobState.load(), JobEnded);
  Wire wire = ParseWire(serial.writes());
  EXPECT_FALSE(wire.finished);
  EXPECT_LE(wire.packets.size(), 3u);
  EXPECT_TRUE(Logged("PrintFile() Error response: E3"));
  ExpectCleanEnd();
}

// A reply line, whether it ends the transfer, and the error text the context keeps. That text can
// be empty even when the line does end the transfer.
struct LineCase {
  const char* line;
  bool ends;
  const char* firmwareError;
};

class UploadReplyLines : public UploadTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(UploadReplyLines, only_error_lines_end_the_transfer) {
  const LineCase c = GetParam();
  serial.defaultWrite = {ScriptedSerial::WriteBehaviour::Pending, 5};
  serial.onWrite = [this, &c](const std::string& bytes) {
    if (IsPacket(bytes, 1)) serial.Send(std::string(c.line) + "\n", 1);
  };
  Run(JobText(6 * 8192));
  // Only packet 1 is answered, so exactly one line may be classified.
  ASSERT_EQ(Responses().size(), 1u);
  EXPECT_EQ(Responses()[0], c.line);
  EXPECT_EQ(context->lastFirmwareError.text(), c.firmwareError);
  EXPECT_EQ(context->jobState.load(), JobEnded);
  Wire wire = ParseWire(serial.writes());
  EXPECT_EQ(wire.finished, !c.ends);
  // A complete transfer of 6 * 8192 bytes has seven packets, one more than the full ones. A
  // transfer that was ended early must not get that far.
  EXPECT_EQ(wire.packets.size() == 7u, !c.ends);
  bool errorLogged = Logged(std::string("PrintFile() Error response: ") + c.line);
  // A "$" line is logged as an error response although it does not end the transfer, so the log
  // message alone does not tell that an upload failed.
  EXPECT_EQ(errorLogged, c.ends || c.line[0] == '$');
  EXPECT_EQ(Logged("PrintFile() Unknow response..."), !c.ends && c.line[0] != '$' &&
                                                           std::string(c.line).rfind("ok", 0) != 0 &&
                                                           std::string(c.line).rfind("no", 0) != 0);
  ExpectCleanEnd();
}

// An error code needs a capital E followed by a digit: "E3" ends the transfer, while "e5", "E" and
// "Ex1" do not. Of "E0 heater" only "E0" is kept. The TAMAPP lines are matched in either case and
// keep no error text.
INSTANTIATE_TEST_SUITE_P(upload_test, UploadReplyLines,
                         ::testing::Values(LineCase{"E3", true, "E3"}, LineCase{"E0 heater", true, "E0"},
                                           LineCase{"TAMAPP_ERR@12", true, ""},
                                           LineCase{"TAMAPP_ACK@", true, ""},
                                           LineCase{"tamapp_err@x", true, ""}, LineCase{"e5", false, ""},
                                           LineCase{"E", false, ""}, LineCase{"Ex1", false, ""},
                                           LineCase{"$busy", false, ""}, LineCase{"hello", false, ""},
                                           LineCase{"ok", false, ""}, LineCase{"no", false, ""}));

TEST_F(UploadTest, a_no_releases_the_wait_without_sending_anything_again) {
  UseModel(Model::Plus);
  serial.onWrite = [this](const std::string& bytes) {
    // Only the three full packets are answered; the fourth has 5 bytes and goes without a reply.
    if (IsFullPacket(bytes)) serial.Send("no\n", 3);
  };
  std::string job = JobText(3 * 8192 + 5);
  Run(job);
  Wire wire = ParseWire(serial.writes());
  ASSERT_EQ(wire.packets.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(wire.packets[i].index, i);
  EXPECT_EQ(wire.Payload(), job);
  // All three are logged with number 0: a "no" lets the next packet go but does not move the count
  // as an "ok" does.
  EXPECT_EQ(Count("PrintFile() Get NO nPacketNumber = 0"), 3u);
  EXPECT_EQ(Count("PrintFile() Firmware response: no, nPacketNumber = 0"), 3u);
  ExpectCleanEnd();
}

TEST_F(UploadTest, on_a_plus_model_an_unknown_line_does_not_release_the_wait) {
  UseModel(Model::Plus);
  serial.onWrite = [this](const std::string& bytes) {
    // The same word lets the upload go on outside the plus series, as the next test shows. Here
    // packet 0 stays unanswered until the wait runs out.
    if (IsFullPacket(bytes)) serial.Send("busy\n", 3);
  };
  Run(JobText(2 * 8192));
  EXPECT_EQ(serial.writes().size(), 2u);  // the command and packet 0
  EXPECT_TRUE(Logged("PrintFile() Unknow response..."));
  EXPECT_TRUE(Logged("PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 0"));
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

TEST_F(UploadTest, outside_the_plus_series_an_unknown_line_counts_the_packet) {
  serial.onWrite = [this](const std::string& bytes) {
    if (IsPacket(bytes, 0) || IsPacket(bytes, 1)) serial.Send("busy\n");
  };
  Run(JobText(3 * 8192));
  EXPECT_EQ(Count("PrintFile() Firmware response: busy, nPacketNumber = 0"), 1u);
  // The second "busy" is logged with number 1, so the first one was counted for packet 0 just like
  // an "ok".
  EXPECT_EQ(Count("PrintFile() Firmware response: busy, nPacketNumber = 1"), 1u);
  ExpectCleanEnd();
}

TEST_F(UploadTest, on_a_super_model_a_dollar_line_before_the_ok_does_not_end_the_wait) {
  UseModel(Model::Super);
  serial.onWrite = [this](const std::string& bytes) {
    // The "$" line comes too soon and is not remembered. After the "ok" the transfer waits for
    // another one, which never comes, so no packet follows the command.
    if (bytes.rfind("JEXv3/upload=", 0) == 0) serial.Send("$early\nok\n", 2);
  };
  Run(JobText(100));
  EXPECT_EQ(serial.writes().size(), 1u);
  EXPECT_EQ(Responses(), (std::vector<std::string>{"$early", "ok"}));
  EXPECT_TRUE(Logged("PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 0"));
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

TEST_F(UploadTest, on_a_super_model_a_dollar_line_after_the_ok_ends_the_wait) {
  UseModel(Model::Super);
  serial.onWrite = [this](const std::string& bytes) {
    if (bytes.rfind("JEXv3/upload=", 0) == 0) {
      serial.Send("$early\nok\n", 2);
      // This "$" line follows the "ok" and so releases the first packet; "$early" alone would
      // leave the transfer waiting.
      serial.Send("$now\n", 10);
    } else if (bytes != kUploadDidFinish) {
      serial.Send("ok\n$p\n", 2);
    } else {
      // Here the order of "ok" and "$" no longer matters. The line "$later" must not be
      // classified, since the transfer is over by then.
      serial.Send("anything\n$later\n", 2);
    }
  };
  std::string job = JobText(100);
  Run(job);
  EXPECT_EQ(ParseWire(serial.writes()).Payload(), job);
  EXPECT_TRUE(ParseWire(serial.writes()).finished);
  // The first line after the finish command ends the transfer, whatever it says.
  EXPECT_EQ(Responses().back(), "anything");
  EXPECT_EQ(context->jobState.load(), JobEnded);
  EXPECT_TRUE(Logged("PrintFile() Job sent to the printer"));
  EXPECT_EQ(serial.waitTimeouts(), 0u);
  ExpectCleanEnd();
}

TEST_F(UploadTest, a_super_model_silent_after_the_finish_ends_by_the_wait) {
  UseModel(Model::Super);
  serial.onWrite = [this](const std::string& bytes) {
    // Everything but the finish command gets its full reply, so the one time-out counted below
    // belongs to the wait after the finish.
    if (bytes != kUploadDidFinish) serial.Send("ok\n$p\n", 2);
  };
  Run(JobText(10));
  EXPECT_TRUE(ParseWire(serial.writes()).finished);
  EXPECT_EQ(serial.waitTimeouts(), 1u);
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

TEST_F(UploadTest, a_reply_in_pieces_is_assembled_before_it_is_classified) {
  UseModel(Model::Plus);
  serial.onWrite = [this](const std::string& bytes) {
    if (!IsFullPacket(bytes)) return;
    // The line is complete only with the line feed at 400 ms. The carriage return before it is
    // dropped, and "oK" counts as an "ok" while the log keeps its spelling.
    serial.Send("o", 1);
    serial.Send("K", 30);
    serial.Send("\r", 250);
    serial.Send("\n", 400);
  };
  std::string job = JobText(2 * 8192 + 1);
  Run(job);
  EXPECT_EQ(ParseWire(serial.writes()).Payload(), job);
  // Two full packets give two replies; the third packet has 1 byte and is not answered.
  EXPECT_EQ(Responses(), (std::vector<std::string>{"oK", "oK"}));
  EXPECT_GT(serial.sleeps(), 2u);  // the model paused while the line came in
  ExpectCleanEnd();
}

TEST_F(UploadTest, lines_are_classified_in_arrival_order_one_per_completed_read) {
  serial.defaultWrite = {ScriptedSerial::WriteBehaviour::Pending, 10};
  // Both lines are there before the transfer starts, but a completed read yields at most one line.
  // "A" is already received with the end of "xyz" and still has to wait for the next read to
  // complete.
  serial.Send("xyz\nA\n");  // the second read holds the end of "xyz" and all of "A"
  serial.Send("B\n", 5);
  serial.Send("C\n", 30);
  Run(JobText(8 * 8192));
  std::vector<std::string> lines = Responses();
  const std::vector<std::string> order = {"xyz", "A", "B", "C"};
  ASSERT_GE(lines.size(), 2u);
  // The upload may end before the later lines are classified, so only the lines that were seen are
  // compared, in order from the first.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], order[i]);
  // "A" waited for the next completed read.
  std::vector<std::string> messages = Messages();
  auto first = std::find(messages.begin(), messages.end(), "PrintFile() Firmware response: xyz, nPacketNumber = 0");
  ASSERT_NE(first, messages.end());
  // Looks for whichever comes first after "xyz", another reply line or another completed read. It
  // must be the read; a reply line here would mean two lines were taken from one read.
  auto next = std::find_if(first + 1, messages.end(), [](const std::string& m) {
    return m.rfind("PrintFile() Firmware response: ", 0) == 0 || m == "PrintFile() WaitForMultipleObjects() read data.";
  });
  ASSERT_NE(next, messages.end());
  EXPECT_EQ(*next, "PrintFile() WaitForMultipleObjects() read data.");
  ExpectCleanEnd();
}

struct LongLineCase {
  size_t length;
  bool taken;
};

class UploadLongLines : public UploadTest, public ::testing::WithParamInterface<LongLineCase> {};

TEST_P(UploadLongLines, a_line_of_1024_characters_or_more_stops_all_reply_lines) {
  const LongLineCase c = GetParam();
  serial.defaultWrite = {ScriptedSerial::WriteBehaviour::Pending, 5};
  // The "E3" behind the long line shows whether reply lines are still taken: if they are, it ends
  // the upload with an error.
  serial.Send(std::string(c.length, 'x') + "\nE3\n");
  std::string job = JobText(4 * 8192);
  Run(job);
  EXPECT_EQ(context->jobState.load(), JobEnded);
  if (c.taken) {
    ASSERT_EQ(Responses().size(), 2u);
    EXPECT_EQ(Responses()[0], std::string(c.length, 'x'));
    EXPECT_EQ(context->lastFirmwareError.text(), "E3");
  } else {
    EXPECT_TRUE(Responses().empty());
    EXPECT_EQ(context->lastFirmwareError.text(), "");
    // With the long line not taken, the "E3" after it goes unnoticed too, so the job is sent to
    // its end as if the printer had said nothing.
    EXPECT_EQ(ParseWire(serial.writes()).Payload(), job);
    EXPECT_TRUE(ParseWire(serial.writes()).finished);
  }
  ExpectCleanEnd();
}

// 1023 and 1024 sit on either side of the limit; 2000 checks a line well past it.
INSTANTIATE_TEST_SUITE_P(upload_test, UploadLongLines,
                         ::testing::Values(LongLineCase{1023, true}, LongLineCase{1024, false},
                                           LongLineCase{2000, false}));

}  // namespace
