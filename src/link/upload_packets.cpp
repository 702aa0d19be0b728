/*
 * Builds the bytes and command texts of an upload and renders buffers as readable text for the
 * log. The functions write into memory the caller provides, which must be large enough:
 * kCommandCapacity for the commands, payload plus kPacketFramingBytes for a packet.
 */
#include "link/upload_packets.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace jex {

void PutBigEndian32(unsigned char* out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

uint32_t GetBigEndian32(const unsigned char* in) {
  // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

// The payload must already lie at kPacketHeaderBytes; this writes the index and length before it
// and four zero bytes after it. A length of 1024 is stored as 00 00 04 00.
uint32_t FramePacket(unsigned char* packet, uint32_t index, uint32_t length) {
  PutBigEndian32(packet, index);
  PutBigEndian32(packet + 4, length);
  std::memset(packet + kPacketHeaderBytes + length, 0, 4);
  return length + kPacketFramingBytes;
}

uint32_t FormatUploadCommand(char* out, uint32_t jobSize) {
  int written = std::snprintf(out, kCommandCapacity, "JEXv3/upload=3D_Builder.3w,%u", jobSize);
  // snprintf returns the length the full text needs, so a value at or above the capacity means it
  // was cut; 0 then reports failure.
  if (written <= 0 || static_cast<size_t>(written) >= kCommandCapacity) return 0;
  return static_cast<uint32_t>(written);
}

uint32_t FormatUploadDidFinish(char* out) {
  int written = std::snprintf(out, kCommandCapacity, "%s", kUploadDidFinish);
  if (written <= 0 || static_cast<size_t>(written) >= kCommandCapacity) return 0;
  return static_cast<uint32_t>(written);
}

std::u16string BufferDumpText(const unsigned char* data, uint32_t length, size_t limit) {
  static const char kHex[] = "0123456789ABCDEF";
  std::u16string text;
  text.reserve(limit < size_t{length} * 4 ? limit : size_t{length} * 4);
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char byte = data[i];
    if (byte == ' ' || std::isprint(byte)) {
      if (text.size() + 1 > limit) break;
      text.push_back(static_cast<char16_t>(byte));
    } else {
      // An escape goes in whole or not at all, so the text may end up to three characters short of
      // the limit. Byte 0x0A becomes \x0A.
      if (text.size() + 4 > limit) break;
      text.push_back(u'\\');
      text.push_back(u'x');
      text.push_back(static_cast<char16_t>(kHex[byte >> 4]));
      text.push_back(static_cast<char16_t>(kHex[byte & 0x0F]));
    }
  }
  return text;
}

}  // namespace jex
