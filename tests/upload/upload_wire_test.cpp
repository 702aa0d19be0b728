// The bytes of an upload and the kinds of reply line, without a port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/upload_packets.h"
#include "link/upload_replies.h"
#include "support/wide.h"

namespace {

using namespace jex;
using jex::test::U8;

// Checks the functions that build and read upload bytes by giving each fixed input and comparing
// the exact result. Framing works in place: the caller puts the payload at offset 8, and the call
// writes the index and length before it and the zero trailer behind it. The other tests cover the
// command texts, the escaped log dump and the sorting of reply lines.
TEST(upload_test, packet_framing_is_big_endian_index_and_length_then_four_zero_bytes) {
  // The 0xEE fill makes a write past the packet visible, and shows that the zero trailer was
  // really written.
  std::vector<unsigned char> packet(kChannelBufferBytes, 0xEE);
  for (uint32_t i = 0; i < 5; ++i) packet[8 + i] = static_cast<unsigned char>('a' + i);
  uint32_t size = FramePacket(packet.data(), 0x01020304u, 5);
  // 8 bytes in front, 5 of payload and 4 behind.
  EXPECT_EQ(size, 17u);
  const std::vector<unsigned char> expected = {1, 2, 3, 4, 0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0};
  EXPECT_EQ(std::vector<unsigned char>(packet.begin(), packet.begin() + 17), expected);
  EXPECT_EQ(packet[17], 0xEE);  // nothing written past the packet

  // The largest packet: index 2 of a super model.
  EXPECT_EQ(FramePacket(packet.data(), 2, kSuperPacketSize), 65548u);
  // The length 65536 is 0x00010000, so its one set byte is the second of the field.
  const std::vector<unsigned char> head = {0, 0, 0, 2, 0, 1, 0, 0};
  EXPECT_EQ(std::vector<unsigned char>(packet.begin(), packet.begin() + 8), head);
  EXPECT_EQ(GetBigEndian32(packet.data() + 8 + kSuperPacketSize), 0u);
  EXPECT_LE(65548u, kChannelBufferBytes);
}

TEST(upload_test, commands_are_formatted_without_terminator) {
  char text[kCommandCapacity];
  // The prefix has 27 characters and the number one. The text in the buffer does end in a zero,
  // but the returned length leaves it out, so it is not sent.
  EXPECT_EQ(FormatUploadCommand(text, 0), 28u);
  EXPECT_STREQ(text, "JEXv3/upload=3D_Builder.3w,0");
  // The largest 32-bit size has ten digits, which makes this the longest upload command.
  EXPECT_EQ(FormatUploadCommand(text, 4294967295u), 37u);
  EXPECT_STREQ(text, "JEXv3/upload=3D_Builder.3w,4294967295");
  EXPECT_EQ(FormatUploadDidFinish(text), 21u);
  EXPECT_STREQ(text, "JEXv3/uploadDidFinish");
}

TEST(upload_test, buffer_dump_escapes_every_byte_that_is_not_printable) {
  const unsigned char bytes[] = {'G', '1', ' ', 'X', '\n', 0x00, 0x7F, 0xAB, '~', '\\'};
  EXPECT_EQ(U8(BufferDumpText(bytes, sizeof bytes, 1000)), "G1 X\\x0A\\x00\\x7F\\xAB~\\");
  // Cut before the limit, never inside an escape.
  EXPECT_EQ(U8(BufferDumpText(bytes, sizeof bytes, 6)), "G1 X");
  // An escape takes four characters: after "G1 X" it just fits into 8, while a limit of 6 drops it
  // whole.
  EXPECT_EQ(U8(BufferDumpText(bytes, sizeof bytes, 8)), "G1 X\\x0A");
  EXPECT_EQ(BufferDumpText(bytes, 0, 10), u"");
}

TEST(upload_test, reply_lines_are_classified_by_their_beginning) {
  struct Case {
    const char* line;
    UploadReply kind;
  };
  // Only the beginning counts, so "okay" and "nothing" match. Case is ignored except for the error
  // letter E, which must be a capital followed by a digit. The TAMAPP_ forms need their "@", and a
  // leading space is not skipped.
  const Case cases[] = {
      {"ok", UploadReply::Ok},
      {"OK 12", UploadReply::Ok},
      {"oK", UploadReply::Ok},
      {"okay", UploadReply::Ok},
      {"no", UploadReply::No},
      {"NO space", UploadReply::No},
      {"nothing", UploadReply::No},
      {"E3", UploadReply::FirmwareError},
      {"E0 nozzle", UploadReply::FirmwareError},
      {"E9", UploadReply::FirmwareError},
      {"e5", UploadReply::Unknown},
      {"E", UploadReply::Unknown},
      {"EX", UploadReply::Unknown},
      {"TAMAPP_ERR@", UploadReply::AppError},
      {"TAMAPP_ERR@17", UploadReply::AppError},
      {"tamapp_ack@x", UploadReply::AppError},
      {"TAMAPP_ERR", UploadReply::Unknown},
      {"TAMAPP_NAK@", UploadReply::Unknown},
      {"$", UploadReply::Dollar},
      {"$state:3", UploadReply::Dollar},
      {" ok", UploadReply::Unknown},
      {"o", UploadReply::Unknown},
      {"hello", UploadReply::Unknown},
      {"", UploadReply::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyUploadReply(c.line), c.kind) << '"' << c.line << '"';
}

}  // namespace
