#pragma once
// The bytes of an upload on the wire: the two commands, the numbered data
// packets, and the text a sent buffer is logged as.
#include <cstddef>
#include <cstdint>
#include <string>

namespace jex {

// Payload bytes per packet: super models take 65536, all others 8192.
constexpr uint32_t kSuperPacketSize = 65536;
constexpr uint32_t kPacketSize = 8192;
// Index and length in front of the payload, four zero bytes after it.
constexpr uint32_t kPacketHeaderBytes = 8;
constexpr uint32_t kPacketFramingBytes = 12;
// Each channel buffer holds the largest packet with its framing.
constexpr uint32_t kChannelBufferBytes = 131072;
// The two commands are formatted into buffers of this size.
constexpr size_t kCommandCapacity = 260;

constexpr char kUploadDidFinish[] = "JEXv3/uploadDidFinish";

void PutBigEndian32(unsigned char* out, uint32_t value);
uint32_t GetBigEndian32(const unsigned char* in);

// Frames the `length` payload bytes that are already at `packet` + 8: the index
// and the length big-endian in front, four zero bytes after. Answers the bytes
// of the whole packet (length + 12).
uint32_t FramePacket(unsigned char* packet, uint32_t index, uint32_t length);

// "JEXv3/upload=3D_Builder.3w,<size>" into `out` (kCommandCapacity bytes).
// Answers the text's length, or 0 when it could not be formatted.
uint32_t FormatUploadCommand(char* out, uint32_t jobSize);
// "JEXv3/uploadDidFinish" into `out` (kCommandCapacity bytes); answers 21.
uint32_t FormatUploadDidFinish(char* out);

// The log's view of sent bytes: printable bytes and the space stand for
// themselves, every other byte becomes "\x" and two upper-case hex digits.
// Stops before the text would pass `limit` characters.
std::u16string BufferDumpText(const unsigned char* data, uint32_t length, size_t limit);

}  // namespace jex
