// Whole transfers for each kind of model and job size: what goes over the wire.
#include <gtest/gtest.h>

#include <string>

#include "link/upload_packets.h"
#include "support/wide.h"
#include "upload_fixture.h"

namespace {

using namespace jex;
using namespace jex::test;

// Runs whole jobs against a scripted serial port and rebuilds the packets from the recorded
// writes, so the checks see what a printer would receive. The table-driven test takes its expected
// counts and lengths from the job size and the packet size of the model; the fixture tests pin
// exact bytes, the joining of header and file, and the timing on the fake clock. The model and the
// scripted answers must be in place before the transfer starts, because it has ended by the time
// the call returns.
struct SizeCase {
  Model model;
  size_t size;
};

// GoogleTest builds a new fixture object for each parameter, so every case has to choose its own
// model and answers.
class UploadSizes : public UploadTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(UploadSizes, the_printer_receives_the_whole_job_in_numbered_packets) {
  const SizeCase c = GetParam();
  UseModel(c.model);
  AnswerLikePrinter(serial, c.model);
  // The job kind follows the model, but the payload is compared with the same string either way,
  // so both kinds must arrive byte for byte.
  const std::string job = c.model == Model::Encoding ? BinaryJob(c.size) : JobText(c.size);
  int32_t result = Run(job);

  const uint32_t packetSize = PacketSizeOf(c.model);
  Wire wire = ParseWire(serial.writes());
  EXPECT_TRUE(wire.wellFormed);
  EXPECT_EQ(wire.command, "JEXv3/upload=3D_Builder.3w," + std::to_string(c.size));
  // The division rounds down and one packet is added, so a job that fills its last packet is
  // followed by an empty one. With packets of 8192 bytes, 8191 bytes make one packet, 8192 make
  // two and 24576 make four.
  ASSERT_EQ(wire.packets.size(), c.size / packetSize + 1);
  for (size_t i = 0; i < wire.packets.size(); ++i) {
    const WirePacket& p = wire.packets[i];
    EXPECT_EQ(p.index, i);
    // The last packet holds the remainder, which is 0 for an exact multiple. For 30000 bytes in
    // packets of 8192 that is three full packets and one of 5424.
    EXPECT_EQ(p.length, i + 1 < wire.packets.size() ? packetSize : c.size % packetSize);
    EXPECT_EQ(p.trailer, std::string(4, '\0'));
  }
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two payloads of up to 140000
  // bytes.
  EXPECT_TRUE(wire.Payload() == job) << "payload differs";
  EXPECT_TRUE(wire.finished);
  EXPECT_EQ(context->jobState.load(), JobEnded);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(context->uploadBytesTotal.load(), c.size);
  EXPECT_EQ(context->uploadBytesSent.load(), c.size);
  EXPECT_TRUE(Logged("PrintFile() Job sent to the printer"));
  EXPECT_EQ(Count("PrintFile() Send uploadDidFinish..."), 1u);
  // Models outside the encoding list have every buffer dumped into the log.
  size_t dumps = 0;
  for (const std::string& m : Messages()) dumps += m.rfind("PrintFile() Buffer: ", 0) == 0 ? 1 : 0;
  // The command and the finish are dumped as well as the packets: an empty job has three writes
  // and so three dumps.
  EXPECT_EQ(dumps, c.model == Model::Encoding ? 0u : serial.writes().size());
  // A delay belongs to each packet except the last, so four packets give three delays and an empty
  // job gives none. The sleep count below must agree with the log.
  EXPECT_EQ(Count("PrintFile() Waiting delay..."), c.model == Model::Plus ? c.size / packetSize : 0u);
  EXPECT_EQ(serial.sleeps(), c.model == Model::Plus ? c.size / packetSize : 0u);
  EXPECT_EQ(serial.waitTimeouts(), 0u);
  // One read of 3 bytes at a time.
  for (uint32_t size : serial.readSizes()) EXPECT_EQ(size, 3u);
  ExpectCleanEnd();
}

// Test names within a suite must be unique, so two table entries may not share both model and
// size.
std::string SizeName(const ::testing::TestParamInfo<SizeCase>& info) {
  return std::string(ModelName(info.param.model)) + "_" + std::to_string(info.param.size);
}

// The sizes sit on and around packet boundaries. For the super model the packet is 65536 bytes, so
// 140000 bytes give two full packets and a third of 8928.
INSTANTIATE_TEST_SUITE_P(
    upload_test, UploadSizes,
    ::testing::Values(SizeCase{Model::Plain, 0}, SizeCase{Model::Plain, 1}, SizeCase{Model::Plain, 8191},
                      SizeCase{Model::Plain, 8192}, SizeCase{Model::Plain, 8193}, SizeCase{Model::Plain, 24576},
                      SizeCase{Model::Plain, 30000}, SizeCase{Model::Encoding, 0}, SizeCase{Model::Encoding, 8192},
                      SizeCase{Model::Encoding, 20000}, SizeCase{Model::Plus, 0}, SizeCase{Model::Plus, 8192},
                      SizeCase{Model::Plus, 30000}, SizeCase{Model::Super, 0}, SizeCase{Model::Super, 65536},
                      SizeCase{Model::Super, 140000}),
    SizeName);

TEST_F(UploadTest, a_job_of_exactly_one_packet_ends_with_a_packet_of_twelve_bytes) {
  Run(JobText(8192));
  const auto& w = serial.writes();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0], "JEXv3/upload=3D_Builder.3w,8192");
  // 8 bytes of index and length, 8192 of payload and 4 of trailer make 8204.
  EXPECT_EQ(w[1].size(), 8204u);
  // The length field is 0x00002000, or 8192. The explicit count of 8 is needed because the literal
  // starts with a zero byte and would otherwise give an empty string.
  EXPECT_EQ(w[1].substr(0, 8), std::string("\0\0\0\0\0\0\x20\0", 8));
  EXPECT_EQ(w[2], std::string("\0\0\0\x01\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(w[3], "JEXv3/uploadDidFinish");
  // The logged number is the size of the framed packet, not of its payload: 0x200C is 8204 and
  // 0x0C is 12.
  EXPECT_TRUE(Logged("PrintFile() Send JEX Buffer: nIndex: 0x0000200C"));
  EXPECT_TRUE(Logged("PrintFile() Send JEX Buffer: nIndex: 0x0000000C"));
  ExpectCleanEnd();
}

TEST_F(UploadTest, an_empty_job_sends_the_command_one_empty_packet_and_the_finish) {
  Run("");
  const auto& w = serial.writes();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], "JEXv3/upload=3D_Builder.3w,0");
  EXPECT_EQ(w[1], std::string(12, '\0'));
  EXPECT_EQ(w[2], "JEXv3/uploadDidFinish");
  // The dump shows the command as text and the packet escaped.
  EXPECT_TRUE(Logged("PrintFile() Buffer: JEXv3/upload=3D_Builder.3w,0"));
  EXPECT_TRUE(Logged("PrintFile() Buffer: "
                     "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"));
  EXPECT_EQ(context->jobState.load(), JobEnded);
  ExpectCleanEnd();
}

TEST_F(UploadTest, the_third_packet_of_a_super_model_carries_index_two_and_full_length) {
  UseModel(Model::Super);
  AnswerLikePrinter(serial, Model::Super);
  // The extra 10 bytes make a fourth packet, so the packet with index 2 is full without being the
  // last.
  Run(JobText(3 * 65536 + 10));
  const auto& w = serial.writes();
  ASSERT_GE(w.size(), 4u);
  // Write 0 is the command, so packet 2 is write 3.
  EXPECT_EQ(w[3].size(), 65548u);
  EXPECT_EQ(w[3].substr(0, 8), std::string("\0\0\0\x02\0\x01\0\0", 8));
  ExpectCleanEnd();
}

TEST_F(UploadTest, the_header_and_the_file_are_one_stream_cut_into_packets) {
  // A plain job: the header, then the job file; the first packet holds both.
  const std::string header = "; filename = jex.3w\r\n; machine = TamberM1\n";
  const std::string job = JobText(2 * 8192);
  Run(job, header);
  Wire wire = ParseWire(serial.writes());
  EXPECT_EQ(wire.command, "JEXv3/upload=3D_Builder.3w," + std::to_string(header.size() + job.size()));
  ASSERT_EQ(wire.packets.size(), 3u);
  // The header takes 42 bytes, which leaves room for 8150 bytes of the file in packet 0. The same
  // 42 bytes are pushed out at the end and become packet 2.
  EXPECT_EQ(wire.packets[0].payload, header + job.substr(0, 8192 - header.size()));
  EXPECT_EQ(wire.packets[2].length, header.size());
  EXPECT_TRUE(wire.Payload() == header + job);
  EXPECT_EQ(context->uploadBytesSent.load(), header.size() + job.size());
  ExpectCleanEnd();
}

TEST_F(UploadTest, only_the_stated_bytes_of_the_file_are_sent) {
  // The job text ends at its first zero byte; what follows it stays behind.
  const std::string text = JobText(8192 + 300);
  const std::string path = dir.File("job.bin");
  WriteTextFile(path, text + std::string(1, '\0') + JobText(5000));
  ASSERT_TRUE(OpenUploadSource(U16(path).c_str(), "HEAD\n", &source));
  // Lowered after the open, this count decides how much of the file is announced and sent,
  // although more bytes are on disk.
  source.fileBytes = text.size();
  // This test calls the transfer directly instead of through Run, so it sets the starting state
  // itself.
  context->jobState = JobUploadStart;
  RunUploadTransfer(context, source, replies);
  Wire wire = ParseWire(serial.writes());
  EXPECT_EQ(wire.command, "JEXv3/upload=3D_Builder.3w," + std::to_string(5 + text.size()));
  EXPECT_TRUE(wire.Payload() == "HEAD\n" + text);
  EXPECT_TRUE(wire.finished);
  ExpectCleanEnd();
}

TEST_F(UploadTest, pending_writes_are_collected_before_the_next_packet) {
  serial.defaultWrite.kind = ScriptedSerial::WriteBehaviour::Pending;
  serial.defaultWrite.delayMs = 40;
  std::string job = JobText(5 * 8192 + 100);
  int32_t result = Run(job);
  Wire wire = ParseWire(serial.writes());
  EXPECT_EQ(wire.Payload(), job);
  EXPECT_TRUE(wire.finished);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(context->uploadBytesSent.load(), job.size());
  // Each write took 40 ms of the fake clock, one after the other.
  EXPECT_GE(serial.now(), 40u * serial.writes().size() - 40u);
  EXPECT_EQ(serial.waitTimeouts(), 0u);
  ExpectCleanEnd();
}

TEST_F(UploadTest, a_silent_plain_model_does_not_hold_the_packets_back) {
  std::string job = JobText(10 * 8192);
  Run(job);
  EXPECT_EQ(ParseWire(serial.writes()).Payload(), job);
  EXPECT_EQ(serial.waitTimeouts(), 0u);
  EXPECT_EQ(serial.now(), 0u);  // nothing was waited for
  EXPECT_TRUE(Responses().empty());
  ExpectCleanEnd();
}

}  // namespace
