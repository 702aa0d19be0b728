// Uploads as the host sends them: the upload command, packets, the finish
// command; the simulator's checks of each packet and its replies per model.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "pty_host.h"
#include "support/sim_fixture.h"

namespace jex::test {
namespace {

using jex::sim::UploadEnd;

// Sends a whole upload and gives what the simulator answered.
std::string Upload(PtyHost& host, const std::string& job, uint32_t packetSize, std::size_t replyLines) {
  std::string replies;
  host.write(UploadCommand(job.size()));
  for (const auto& packet : Packets(job, packetSize)) host.write(packet);
  host.write(std::string("JEXv3/uploadDidFinish"));
  // Nothing is read until everything is written, so `replyLines` has to be the total for the whole
  // upload.
  return host.readLines(replyLines);
}

// The job is far smaller than 8192 bytes, so it travels as one packet and the single "ok" expected
// here is that packet's answer.
TEST(jexsim_test, plain_upload_is_received_checked_and_followed_by_the_status_sequence) {
  SimPrinter printer;
  PtyHost host(printer.devicePath());
  const std::string job = PlainJob();
  EXPECT_EQ(Upload(host, job, 8192, 1), "ok\n");
  // The "ok" shows that the packet was taken, not that the finish command was handled, so the
  // record is read only after the upload is reported as ended.
  ASSERT_TRUE(printer.waitForUploadsEnded(1));

  const auto upload = printer.lastUpload();
  EXPECT_EQ(upload.end, UploadEnd::Finished);
  EXPECT_TRUE(upload.ok()) << printer.summaryJson();
  EXPECT_EQ(upload.announcedSize, job.size());
  EXPECT_EQ(upload.receivedBytes, job.size());
  EXPECT_EQ(upload.packets, 1u);
  EXPECT_EQ(std::string(upload.payload.begin(), upload.payload.end()), job);
  EXPECT_EQ(upload.job.format, jex::sim::JobFormat::Plain);
  EXPECT_EQ(upload.job.machine, "TamberM1");
  EXPECT_EQ(upload.job.totalLayers, 2);
  EXPECT_EQ(upload.job.totalFilament, "1.25");

  // Each query moves the status one step on, through 2, 5 and 8 to 10; the fifth query shows that
  // the last state then stays.
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:2,0\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:5,0\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:8,0\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:10,0\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:10,0\n");
}

// Hand-made byte sequences that break one rule each: the simulator reports the
// fault and does not accept the job.
struct BadUpload {
  const char* name;
  // Each inner vector is sent with its own write call, in order.
  std::function<std::vector<std::vector<uint8_t>>(const std::string& job)> writes;
  std::string error;  // a part of the expected error text
  // Also decides whether the error state is queried afterwards, which is done for Finished cases
  // alone.
  UploadEnd end;
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(jexsim_test, packet_checks_report_each_broken_rule) {
  const std::string job = PlainJob();
  const std::string finish = "JEXv3/uploadDidFinish";
  // The lambdas hold `finish` by reference, so they must be called while this test's locals are
  // alive, as the loop below does.
  const std::vector<BadUpload> cases = {
      {"wrong index",
       [&](const std::string& j) {
         // The first packet has to carry index 0; size and trailer are right, so the index is the
         // one thing wrong.
         return std::vector{Bytes(UploadCommand(j.size())), Packet(1, j), Bytes(finish)};
       },
       "packet 0 carries the index 1", UploadEnd::Finished},
      {"length beyond the announced size",
       [&](const std::string& j) {
         // The packet's own length field is true; the announcement is ten bytes too small for it.
         return std::vector{Bytes(UploadCommand(j.size() - 10)), Packet(0, j), Bytes(finish)};
       },
       "carries " + std::to_string(job.size()) + " bytes, expected " + std::to_string(job.size() - 10),
       UploadEnd::Finished},
      {"size short of the announced size",
       [&](const std::string& j) {
         return std::vector{Bytes(UploadCommand(j.size() + 100)), Packet(0, j), Bytes(finish)};
       },
       "but the upload command announced", UploadEnd::Finished},
      {"short trailer",
       [&](const std::string& j) {
         // With two zeros left out, the first bytes of the finish command stand where the rest of
         // the trailer belongs.
         return std::vector{Bytes(UploadCommand(j.size())), Packet(0, j, std::string(2, '\0')), Bytes(finish)};
       },
       "does not end in four zero bytes", UploadEnd::Finished},
      {"trailer not zero",
       [&](const std::string& j) {
         // This trailer has the right length, so the finish command still starts where it should
         // and just the values are wrong.
         return std::vector{Bytes(UploadCommand(j.size())), Packet(0, j, "\x01\x02\x03\x04"), Bytes(finish)};
       },
       "does not end in four zero bytes", UploadEnd::Finished},
      {"finish before the last packet",
       [&](const std::string& j) {
         // The header plus 8202 bytes is more than one packet and less than two, so Packets gives
         // two; the full first one is sent and the short last one is held back.
         const std::string big(8192 + 10, 'G');
         auto packets = Packets(PlainJob() + big, 8192);
         return std::vector{Bytes(UploadCommand(PlainJob().size() + big.size())), packets[0], Bytes(finish)};
       },
       "before the last packet", UploadEnd::Finished},
      {"length above the packet size",
       [&](const std::string& j) {
         // The announced size equals the packet's length, so the size checks against the
         // announcement have nothing to report. No finish command is sent, hence the Abandoned
         // end.
         return std::vector{Bytes(UploadCommand(9000)), Packet(0, std::string(9000, 'G'))};
       },
       "more than the packet size", UploadEnd::Abandoned},
      {"another command before the finish",
       [&](const std::string& j) {
         return std::vector{Bytes(UploadCommand(j.size())), Packet(0, j), Bytes("JEXv3/query=j")};
       },
       "arrived before the finish command", UploadEnd::Abandoned},
  };
  for (const BadUpload& c : cases) {
    SCOPED_TRACE(c.name);
    // A new simulator for each case keeps the state and upload record of one fault out of the
    // next.
    SimPrinter printer;
    PtyHost host(printer.devicePath());
    for (const auto& bytes : c.writes(job)) ASSERT_TRUE(host.write(bytes));
    ASSERT_TRUE(printer.waitForUploadsEnded(1, std::chrono::seconds(5)));
    const auto upload = printer.lastUpload();
    EXPECT_FALSE(upload.ok());
    EXPECT_EQ(upload.end, c.end);
    std::string errors;
    for (const auto& e : upload.errors) errors += e + "\n";
    // The errors are joined and searched for a fragment, so a case still passes when its fault
    // causes further errors.
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    // A bad upload is followed by the error state.
    if (c.end == UploadEnd::Finished) {
      // An exchange stops at the first line feed, so a reply still waiting here would be taken for
      // the status line.
      host.readQuiet(std::chrono::milliseconds(50));  // the packet's "ok"
      EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:9511,0\n");
    }
  }
}

// A host that gives an upload up to cancel the job: it stops in the middle
// of a packet or sends its next command before the finish, then the cancel
// command. The upload is abandoned either way; the cancel makes that the
// host's decision ("cancelled"), unless something that did arrive was wrong,
// and without a cancel an abandoned upload stays bad.
struct GivenUp {
  const char* name;
  std::function<std::vector<std::vector<uint8_t>>(const std::string& job)> writes;  // before the cancel
  bool cancel;
  const char* verdict;
};

TEST(jexsim_test, an_upload_given_up_for_a_cancel_is_cancelled_not_bad) {
  const std::string job = PlainJob(std::string(3 * 8192, 'G'));
  const auto packets = Packets(job, 8192);
  const auto cut = [](std::vector<uint8_t> packet) {
    packet.resize(packet.size() / 2);
    return packet;
  };
  const std::vector<GivenUp> cases = {
      {"status query after a packet", [&](const std::string&) {
         return std::vector{Bytes(UploadCommand(job.size())), packets[0], Bytes("JEXv3/query=j")};
       }, true, "cancelled"},
      {"packet cut short", [&](const std::string&) {
         return std::vector{Bytes(UploadCommand(job.size())), packets[0], cut(packets[1])};
       }, true, "cancelled"},
      {"wrong packet index, then a status query", [&](const std::string&) {
         return std::vector{Bytes(UploadCommand(job.size())), Packet(1, job.substr(0, 8192)), Bytes("JEXv3/query=j")};
       }, true, "bad"},
      {"status query and no cancel", [&](const std::string&) {
         return std::vector{Bytes(UploadCommand(job.size())), packets[0], Bytes("JEXv3/query=j")};
       }, false, "bad"},
  };
  for (const GivenUp& c : cases) {
    SCOPED_TRACE(c.name);
    SimPrinter printer;
    PtyHost host(printer.devicePath());
    for (const auto& bytes : c.writes(job)) ASSERT_TRUE(host.write(bytes));
    // A packet cut short ends the upload once the printer has waited for
    // the rest in vain.
    ASSERT_TRUE(printer.waitForUploadsEnded(1, std::chrono::seconds(20)));
    host.readQuiet();
    if (c.cancel) {
      EXPECT_EQ(host.exchange("JEXv3/config=print:[cancel]"), "ok\n");
    }
    const auto upload = printer.lastUpload();
    EXPECT_EQ(upload.end, UploadEnd::Abandoned);
    EXPECT_STREQ(upload.verdict(), c.verdict) << printer.summaryJson();
    EXPECT_NE(printer.summaryJson().find(std::string("\"verdict\":\"") + c.verdict + "\""), std::string::npos)
        << printer.summaryJson();
    if (std::string(c.verdict) == "cancelled") {
      EXPECT_TRUE(upload.errors.empty()) << printer.summaryJson();
    }
  }
  // A cancel explains only the upload it follows: one after a later upload
  // that arrived whole changes nothing.
  SimPrinter printer;
  PtyHost host(printer.devicePath());
  ASSERT_TRUE(host.write(UploadCommand(job.size())));
  ASSERT_TRUE(host.write(packets[0]));
  ASSERT_TRUE(host.write(std::string("JEXv3/query=j")));
  ASSERT_TRUE(printer.waitForUploadsEnded(1));
  host.readQuiet();
  EXPECT_EQ(Upload(host, job, 8192, 4), "ok\nok\nok\nok\n");
  ASSERT_TRUE(printer.waitForUploadsEnded(2));
  EXPECT_EQ(host.exchange("JEXv3/config=print:[cancel]"), "ok\n");
  EXPECT_STREQ(printer.lastUpload().verdict(), "ok") << printer.summaryJson();
}

// A job whose size is a whole number of packets ends with a packet that carries
// no payload; an empty job is that packet alone.
TEST(jexsim_test, job_of_whole_packets_ends_with_an_empty_packet) {
  // The header's length is subtracted so that the whole job, not the G-code, comes to 8192 or
  // 16384 bytes. With size 0 the job is the header alone. The three cases make one, two and three
  // packets.
  for (const std::size_t gcodeSize : {std::size_t{0}, 8192 - PlainJob("").size(), 2 * 8192 - PlainJob("").size()}) {
    SCOPED_TRACE(gcodeSize);
    SimPrinter printer;
    PtyHost host(printer.devicePath());
    const std::string job = PlainJob(std::string(gcodeSize, 'G'));
    const auto packets = Packets(job, 8192);
    // The 12 bytes are index, length and trailer at four each, so a job of 16384 bytes ends in a
    // packet of exactly 12.
    ASSERT_EQ(packets.back().size(), job.size() % 8192 + 12);
    ASSERT_TRUE(host.write(UploadCommand(job.size())));
    for (const auto& packet : packets) ASSERT_TRUE(host.write(packet));
    ASSERT_TRUE(host.write(std::string("JEXv3/uploadDidFinish")));
    ASSERT_TRUE(printer.waitForUploadsEnded(1));
    const auto upload = printer.lastUpload();
    EXPECT_TRUE(upload.ok()) << printer.summaryJson();
    EXPECT_EQ(upload.packets, packets.size());
    EXPECT_EQ(upload.packetChecks.back().length, job.size() % 8192);
  }
}

// An announced size of zero still needs one packet of 12 bytes. The error list is checked here
// instead of the upload's overall result, because the framing is right while the job has no header
// to parse.
TEST(jexsim_test, empty_upload_is_framed_and_has_no_header) {
  SimPrinter printer;
  PtyHost host(printer.devicePath());
  ASSERT_TRUE(host.write(UploadCommand(0)));
  ASSERT_TRUE(host.write(Packet(0, "")));
  ASSERT_TRUE(host.write(std::string("JEXv3/uploadDidFinish")));
  ASSERT_TRUE(printer.waitForUploadsEnded(1));
  const auto upload = printer.lastUpload();
  EXPECT_TRUE(upload.errors.empty());
  EXPECT_EQ(upload.packets, 1u);
  EXPECT_FALSE(upload.job.ok());  // no header text
}

// The three kinds of model pace the transfer with different replies.
struct ModelPattern {
  const char* model;
  bool plainAnswers;
  // Size of the whole job in bytes, header included; it must not be below the header's length, or
  // the subtraction that sizes the G-code wraps around.
  std::size_t jobSize;
  std::vector<std::string> replies;  // after the upload command, each packet, the finish command
};

TEST(jexsim_test, each_model_kind_answers_its_reply_pattern) {
  // Each row has one reply for the upload command, one per packet and one for the finish command.
  // At 8192 bytes per packet, 9000 splits into 8192 and 808, while 8192 gives a full and an empty
  // packet, so both need four entries.
  const std::vector<ModelPattern> cases = {
      {"plain", true, 9000, {"", "ok\n", "ok\n", ""}},
      {"plain", false, 9000, {"", "", "", ""}},
      {"plus", true, 9000, {"", "ok\n", "", ""}},
      {"plus", true, 8192, {"", "ok\n", "", ""}},
      {"super", true, 70000, {"ok\n$upload\n", "ok\n$0\n", "ok\n$1\n", "ok\n$finish\n"}},
  };
  for (const ModelPattern& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.jobSize));
    jex::sim::Settings settings = SimModel(c.model);
    settings.plainAnswersPackets = c.plainAnswers;
    settings.expectedJob = jex::sim::JobFormat::Unknown;
    SimPrinter printer(settings);
    PtyHost host(printer.devicePath());
    const std::string job = PlainJob(std::string(c.jobSize - PlainJob("").size(), 'G'));
    const uint32_t packetSize = jex::sim::packetSizeFor(settings.model);
    const auto packets = Packets(job, packetSize);
    // Checked first because the loop below indexes the replies by packet; it also catches a packet
    // size that no longer splits the job as the table assumes.
    ASSERT_EQ(packets.size() + 2, c.replies.size());
    std::vector<std::string> got;
    const auto step = [&](const std::vector<uint8_t>& bytes, const std::string& expected) {
      // A failed assertion leaves just this lambda, not the test; the missing entry then makes the
      // final comparison of `got` fail as well.
      ASSERT_TRUE(host.write(bytes));
      const std::size_t lines = std::count(expected.begin(), expected.end(), '\n');
      // Waiting for zero lines would return at once and prove nothing, so an expected silence is
      // checked by listening for 80 ms.
      got.push_back(lines ? host.readLines(lines) : host.readQuiet(std::chrono::milliseconds(80)));
    };
    step(Bytes(UploadCommand(job.size())), c.replies[0]);
    for (std::size_t i = 0; i < packets.size(); ++i) step(packets[i], c.replies[i + 1]);
    step(Bytes("JEXv3/uploadDidFinish"), c.replies.back());
    EXPECT_EQ(got, c.replies);
    ASSERT_TRUE(printer.waitForUploadsEnded(1));
    EXPECT_TRUE(printer.lastUpload().ok()) << printer.summaryJson();
  }
}

}  // namespace
}  // namespace jex::test
#endif
