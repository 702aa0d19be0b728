// Faults on demand: error lines, silence, hang-up, garbage, long lines, cut and
// delayed replies; and their text form for the command line.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include "jexsim/fault_spec.h"
#include "pty_host.h"
#include "support/sim_fixture.h"

namespace jex::test {
namespace {

using jex::sim::Event;
using jex::sim::Fault;
using jex::sim::FaultKind;
using jex::sim::UploadEnd;

// A packet of -1 means that no packet number is set, as the parser also gives for "reply@any". The
// times and length fields keep their defaults, and tests that need them set them afterwards.
Fault MakeFault(FaultKind kind, Event at, int64_t packet = -1, std::string text = {}) {
  Fault fault;
  fault.kind = kind;
  fault.at = at;
  fault.packet = packet;
  fault.text = std::move(text);
  return fault;
}

// A job of three packets (8192, 8192, rest).
const std::string& ThreePacketJob() {
  // The G's alone fill two packets, and what PlainJob adds around them spills into the third. The
  // job is built once and shared by reference.
  static const std::string job = PlainJob(std::string(2 * 8192, 'G'));
  return job;
}

// Sends the upload command and the packets one by one, collecting the reply
// to each; stops writing when the terminal is gone.
std::vector<std::string> SendUpload(PtyHost& host, const std::string& job) {
  // Entry 0 belongs to the upload command, entry k + 1 to packet k and the last to the finish
  // command, so a three-packet job gives five entries.
  std::vector<std::string> replies;
  if (!host.write(UploadCommand(job.size()))) return replies;
  // A command that gets no answer still adds an empty string after the quiet time, which keeps the
  // later indexes in step.
  replies.push_back(host.readQuiet(std::chrono::milliseconds(60)));
  for (const auto& packet : Packets(job, 8192)) {
    // A list shorter than expected therefore tells the caller that a write failed on the way.
    if (!host.write(packet)) return replies;
    replies.push_back(host.readQuiet(std::chrono::milliseconds(60)));
  }
  if (host.write(std::string("JEXv3/uploadDidFinish"))) replies.push_back(host.readQuiet(std::chrono::milliseconds(60)));
  return replies;
}

TEST(jexsim_test, error_lines_at_a_packet_refuse_the_upload) {
  for (const std::string line : {"E5", "E0", "TAMAPP_ERR@1", "TAMAPP_ACK@1"}) {
    SCOPED_TRACE(line);
    SimPrinter printer;
    // Packets count from 0, so number 1 is the second packet and its reply is entry 2.
    printer.addFault(MakeFault(FaultKind::Reply, Event::Packet, 1, line));
    PtyHost host(printer.devicePath());
    const auto replies = SendUpload(host, ThreePacketJob());
    ASSERT_GE(replies.size(), 3u);
    EXPECT_EQ(replies[1], "ok\n");
    EXPECT_EQ(replies[2], line + "\n");
    ASSERT_TRUE(printer.waitForUploadsEnded(1));
    const auto upload = printer.lastUpload();
    EXPECT_EQ(upload.end, UploadEnd::Refused);
    // The refused packet is counted as well: packets 0 and 1 make 2.
    EXPECT_EQ(upload.packets, 2u);
    EXPECT_FALSE(upload.ok());
    // Packets after the refusal are not taken; the status reports the error.
    EXPECT_GT(printer.counters().strayBytes, 0u);
    EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:9511,0\n");
  }
}

TEST(jexsim_test, a_no_line_does_not_refuse_the_upload) {
  SimPrinter printer;
  printer.addFault(MakeFault(FaultKind::Reply, Event::Packet, 0, "no"));
  PtyHost host(printer.devicePath());
  const auto replies = SendUpload(host, ThreePacketJob());
  // All five entries are there, so the host got through the whole upload although packet 0 was
  // answered with "no".
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[1], "no\n");
  EXPECT_EQ(replies[2], "ok\n");
  ASSERT_TRUE(printer.waitForUploadsEnded(1));
  EXPECT_TRUE(printer.lastUpload().ok()) << printer.summaryJson();
}

TEST(jexsim_test, silence_from_a_packet_on) {
  SimPrinter printer;
  printer.addFault(MakeFault(FaultKind::Silence, Event::Packet, 1));
  PtyHost host(printer.devicePath());
  const auto replies = SendUpload(host, ThreePacketJob());
  // The command is silent by nature and packet 0 is still answered. From packet 1 on nothing comes
  // back, not even for the packet and finish command that the fault doesn't name.
  EXPECT_EQ(replies, (std::vector<std::string>{"", "ok\n", "", "", ""}));
  ASSERT_TRUE(host.write(std::string("JEXv3/query=j")));
  EXPECT_EQ(host.readQuiet(), "");  // silent from then on
  ASSERT_TRUE(printer.waitForUploadsEnded(1));
  EXPECT_TRUE(printer.lastUpload().ok());  // it still received everything

  // New faults end the silence. The silent status query took the first state of
  // the sequence after the upload.
  printer.setFaults({});
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:5,0\n");
}

TEST(jexsim_test, hang_up_at_a_packet_closes_the_terminal) {
  SimPrinter printer;
  printer.addFault(MakeFault(FaultKind::HangUp, Event::Packet, 1));
  PtyHost host(printer.devicePath());
  const std::string job = ThreePacketJob();
  // The upload is sent by hand here so that it can stop right after packet 1 and wait for the
  // terminal to close.
  ASSERT_TRUE(host.write(UploadCommand(job.size())));
  const auto packets = Packets(job, 8192);
  ASSERT_TRUE(host.write(packets[0]));
  EXPECT_EQ(host.readLines(1), "ok\n");
  ASSERT_TRUE(host.write(packets[1]));
  EXPECT_TRUE(host.waitHangUp());
  ASSERT_TRUE(printer.waitForUploadsEnded(1));
  EXPECT_EQ(printer.lastUpload().end, UploadEnd::HungUp);
  EXPECT_TRUE(printer.counters().hungUp);
  EXPECT_FALSE(printer.simulator().running());
}

TEST(jexsim_test, hang_up_on_request_and_at_a_command) {
  {
    SimPrinter printer;
    printer.addFault(MakeFault(FaultKind::HangUp, Event::StatusQuery));
    PtyHost host(printer.devicePath());
    // Only written, not exchanged, because the hang-up takes the place of a reply.
    ASSERT_TRUE(host.write(std::string("JEXv3/query=j")));
    EXPECT_TRUE(host.waitHangUp());
  }
  {
    SimPrinter printer;
    PtyHost host(printer.devicePath());
    // A normal answer first shows that the terminal was open, so the hang-up seen next comes from
    // the call.
    EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:10,0\n");
    printer.hangUp();
    EXPECT_TRUE(host.waitHangUp());
    // The counter is waited for, since the host may see the closed terminal before the printer has
    // counted it.
    EXPECT_TRUE(printer.waitFor([](const jex::sim::Counters& c) { return c.hungUp; }));
  }
}

TEST(jexsim_test, garbage_long_lines_and_reply_faults_on_queries) {
  SimPrinter printer;
  // The z is no hex digit, so the escape before it ends at FF and the text is 4 bytes long.
  Fault garbage = MakeFault(FaultKind::Garbage, Event::StatusQuery, -1, std::string("\x01\xFFzz", 4));
  garbage.times = 1;
  Fault longLine = MakeFault(FaultKind::LongLine, Event::CartridgeQuery);
  longLine.length = 2000;
  Fault reply = MakeFault(FaultKind::Reply, Event::TemperatureQuery, -1, "E4$\nj:7");
  printer.setFaults({garbage, longLine, reply});
  PtyHost host(printer.devicePath());
  // Garbage goes in front of the real reply and doesn't replace it.
  EXPECT_EQ(host.exchange("JEXv3/query=j"), std::string("\x01\xFFzz", 4) + "j:10,0\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:10,0\n");  // fired once only
  // Two lines are read because the 2000 filler characters end in a newline of their own, ahead of
  // the normal answer.
  EXPECT_EQ(host.exchange("JEXv3/query=w", 2), std::string(2000, 'x') + "\nw:1,XXP1G\n");
  // A Reply fault replaces the answer. Its text holds one newline and another is added at the end,
  // which makes two lines.
  EXPECT_EQ(host.exchange("JEXv3/query=O", 2), "E4$\nj:7\n");
  // One firing for each fault: the second status query came after the garbage had used up its
  // single turn.
  EXPECT_EQ(printer.counters().faultsFired, 3u);
}

TEST(jexsim_test, replies_cut_into_pieces_or_delayed_arrive_whole) {
  struct Case {
    const char* name;
    std::function<void(jex::sim::Settings&)> edit;
  };
  const std::vector<Case> cases = {
      {"one-byte pieces", [](jex::sim::Settings& s) { s.oneBytePieces = true; s.pieceGapMs = 5; }},
      {"split after 3", [](jex::sim::Settings& s) { s.splitAfter = 3; s.pieceGapMs = 50; }},
      {"delay", [](jex::sim::Settings& s) { s.replyDelayMs = 100; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimPrinter printer;
    printer.change(c.edit);
    PtyHost host(printer.devicePath());
    ASSERT_TRUE(host.write(std::string("JEXv3/query=j")));
    // The first read sees a part of the reply (or nothing, for the delay).
    const std::string first = host.readQuiet(std::chrono::milliseconds(2));
    EXPECT_LT(first.size(), 7u);
    // Joining both reads proves that no byte was lost or doubled at the cut.
    EXPECT_EQ(first + host.readLines(1), "j:10,0\n");
  }
}

TEST(jexsim_test, fault_text_forms_parse_and_bad_ones_are_refused) {
  struct Good {
    const char* text;
    FaultKind kind;
    Event at;
    int64_t packet;
    std::string bytes;
    // 0 is what a text without "*count" gives.
    unsigned times;
  };
  // In the garbage row the escapes decode to the five bytes 00 FF 41 0D 0A. The length is given
  // because the first byte is zero, and the literal is split because A is a hex digit that \xff
  // would swallow.
  const std::vector<Good> good = {
      {"reply@packet#3=E5", FaultKind::Reply, Event::Packet, 3, "E5", 0},
      {"reply@any=TAMAPP_ERR@1", FaultKind::Reply, Event::Any, -1, "TAMAPP_ERR@1", 0},
      {"silence@packet#2", FaultKind::Silence, Event::Packet, 2, "", 0},
      {"hangup@finish", FaultKind::HangUp, Event::UploadFinish, -1, "", 0},
      {"garbage@status*2=\\x00\\xffA\\r\\n", FaultKind::Garbage, Event::StatusQuery, -1, std::string("\0\xff" "A\r\n", 5), 2},
      {"reply@cancel=E0", FaultKind::Reply, Event::CancelCommand, -1, "E0", 0},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    std::string error;
    const auto fault = jex::sim::parseFault(g.text, &error);
    ASSERT_TRUE(fault.has_value()) << error;
    EXPECT_EQ(fault->kind, g.kind);
    EXPECT_EQ(fault->at, g.at);
    EXPECT_EQ(fault->packet, g.packet);
    EXPECT_EQ(fault->text, g.bytes);
    EXPECT_EQ(fault->times, g.times);
  }
  // For a long line the part after "=" is a number and lands in length, not in text.
  const auto longLine = jex::sim::parseFault("longline@status=1500");
  ASSERT_TRUE(longLine.has_value());
  EXPECT_EQ(longLine->length, 1500u);

  // The rows break one rule each, among them: a reply needs its text, "#" belongs to packets only,
  // a hang-up takes no text, and \x needs two hex digits.
  for (const char* bad : {"reply", "reply@packet", "boom@status", "reply@nowhere=E1", "reply@status#2=E1",
                          "silence@packet#x", "hangup@status=E1", "garbage@status=\\q", "reply@status=\\x4",
                          "longline@status=long", "reply@packet#1*z=E1"}) {
    SCOPED_TRACE(bad);
    // A fresh string each round, so a message found in it was set by this very call.
    std::string error;
    EXPECT_FALSE(jex::sim::parseFault(bad, &error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace jex::test
#endif
