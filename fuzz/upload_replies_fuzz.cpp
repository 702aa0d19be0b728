// The firmware's replies during an upload, as a byte stream cut into arbitrary
// read pieces: the line assembler (GCode appendBytes/getLine) takes one line per
// read, as the upload does, then the rest; each line is classified. Every line
// handed out must be exactly the text between the cursor and the next line end.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "gcode/gcode.h"
#include "link/upload_replies.h"

namespace {

// The upload's line buffer.
constexpr uint32_t kLineLimit = 1024;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool StartsNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = line[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    char p = prefix[i];
    if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 'a' + 'A');
    if (c != p) return false;
  }
  return true;
}

void CheckClass(std::string_view line) {
  const jex::UploadReply kind = jex::ClassifyUploadReply(line);
  switch (kind) {
    case jex::UploadReply::Ok:
      JEX_FUZZ_CHECK(StartsNoCase(line, "OK"));
      break;
    case jex::UploadReply::No:
      JEX_FUZZ_CHECK(StartsNoCase(line, "NO") && !StartsNoCase(line, "OK"));
      break;
    case jex::UploadReply::FirmwareError:
      JEX_FUZZ_CHECK(line.size() >= 2 && line[0] == 'E' && line[1] >= '0' && line[1] <= '9');
      break;
    case jex::UploadReply::AppError:
      JEX_FUZZ_CHECK(StartsNoCase(line, "TAMAPP_ERR@") || StartsNoCase(line, "TAMAPP_ACK@"));
      break;
    case jex::UploadReply::Dollar:
      JEX_FUZZ_CHECK(!line.empty() && line[0] == '$');
      break;
    case jex::UploadReply::Unknown:
      JEX_FUZZ_CHECK(!StartsNoCase(line, "OK") && !StartsNoCase(line, "NO") && !StartsNoCase(line, "TAMAPP_ERR@") &&
                     !StartsNoCase(line, "TAMAPP_ACK@") && (line.empty() || line[0] != '$'));
      break;
  }
}

// One getLine call checked against the buffer's text.
uint32_t TakeLine(jex::GCode& replies, std::vector<char>& line, uint32_t capacity) {
  const std::string before(replies.text());
  const uint32_t cursor = replies.readPos();
  const uint32_t length = replies.getLine(line.data(), capacity);
  const std::string_view text(before);
  if (length > 0) {
    JEX_FUZZ_CHECK(length < capacity);
    JEX_FUZZ_CHECK(line[length] == 0);
    JEX_FUZZ_CHECK(replies.lastLineStart() == cursor);
    JEX_FUZZ_CHECK(text.substr(cursor, length) == std::string_view(line.data(), length));
    JEX_FUZZ_CHECK(cursor + length < text.size() && IsLineEnd(text[cursor + length]));
    for (uint32_t i = 0; i < length; ++i) JEX_FUZZ_CHECK(!IsLineEnd(line[i]));
    uint32_t next = cursor + length;
    while (next < text.size() && IsLineEnd(text[next])) ++next;
    JEX_FUZZ_CHECK(replies.readPos() == next);
    CheckClass(std::string_view(line.data(), length));
  } else if (replies.readPos() != cursor) {
    // Only a run of line ends at the cursor is skipped without a line.
    for (uint32_t i = cursor; i < replies.readPos(); ++i) JEX_FUZZ_CHECK(IsLineEnd(text[i]));
    JEX_FUZZ_CHECK(replies.readPos() == text.size() || !IsLineEnd(text[replies.readPos()]));
  } else if (cursor < text.size() && capacity > 0) {
    // Nothing taken: no line end yet, or the line does not fit.
    const size_t end = text.find_first_of("\r\n", cursor);
    JEX_FUZZ_CHECK(end == std::string_view::npos || end - cursor >= capacity);
  }
  JEX_FUZZ_CHECK(replies.text() == before);  // consumed bytes stay
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint32_t capacity = input.ConsumeBool() ? kLineLimit : input.ConsumeIntegralInRange<uint32_t>(0, 300);
  std::vector<char> line(capacity + 1, '\x7f');
  jex::GCode replies;
  std::string expected;  // the stream as the buffer should hold it
  while (input.remaining_bytes() > 0) {
    const size_t pieceSize = input.ConsumeIntegralInRange<size_t>(1, 64);
    const std::string piece = input.ConsumeBytesAsString(pieceSize);
    if (piece.empty()) break;  // the piece size took the last bytes
    const uint32_t grown = replies.appendBytes(piece.data(), static_cast<uint32_t>(piece.size()));
    expected.append(piece.c_str());  // a piece ends at its first zero byte
    JEX_FUZZ_CHECK(replies.text() == expected);
    JEX_FUZZ_CHECK(grown == expected.size());  // an empty piece leaves the size as it was
    TakeLine(replies, line, capacity);
  }
  // The remaining complete lines, as a drain after the last read.
  for (int guard = 0; guard < 100000; ++guard) {
    const uint32_t cursor = replies.readPos();
    if (TakeLine(replies, line, capacity) == 0 && replies.readPos() == cursor) break;
  }
  std::vector<char> rest(replies.size() - replies.readPos() + 1);
  const uint32_t moved = replies.readBytes(rest.data(), static_cast<uint32_t>(rest.size()));
  JEX_FUZZ_CHECK(moved == rest.size() - 1 && replies.readPos() == replies.size());
  replies.rewind();
  JEX_FUZZ_CHECK(replies.readPos() == 0 && replies.lastLineStart() == replies.size() + 1);
  replies.clear();
  JEX_FUZZ_CHECK(replies.size() == 0);
  return 0;
}
