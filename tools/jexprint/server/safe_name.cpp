/*
 * Turns names from outside into names fit for files and URLs. SafeJobName cuts the folder part,
 * goes through the rest one UTF-8 character at a time, replaces what is invalid or a control
 * character, and trims dots and spaces last, because the steps before decide what stands at the
 * ends. PrinterIdFor works on single bytes and needs no decoding.
 */
#include "safe_name.h"

#include <cstdint>

namespace jexprint::server {

namespace {

constexpr size_t kMaxNameBytes = 120;

// The length of the valid UTF-8 sequence at `text[i]` (0 when there is
// none) and the character it encodes.
size_t Utf8SequenceLength(std::string_view text, size_t i, uint32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) length = 2, min = 0x80;
  else if ((lead & 0xF0) == 0xE0) length = 3, min = 0x800;
  else if ((lead & 0xF8) == 0xF0) length = 4, min = 0x10000;
  else return 0;
  if (i + length > text.size()) return 0;
  // The mask keeps the lead's payload bits. For E2 82 AC, `cp` goes from 2 to 0x82 to 0x20AC, the
  // euro sign.
  cp = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // `min` rejects overlong forms: C0 AF would decode to 0x2F, a slash, but two bytes must give at
  // least 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// C0 and C1 control characters, and DEL.
bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

}  // namespace

std::string SafeJobName(std::string_view clientName) {
  const auto slash = clientName.find_last_of("/\\");
  if (slash != std::string_view::npos) clientName = clientName.substr(slash + 1);
  std::string name;
  for (size_t i = 0; i < clientName.size();) {
    uint32_t cp = 0;
    const size_t length = Utf8SequenceLength(clientName, i, cp);
    // An invalid sequence costs one byte, so decoding starts again at the next.
    if (length == 0 || IsControl(cp)) {
      name.push_back('_');
      i += length == 0 ? 1 : length;
      continue;
    }
    if (name.size() + length > kMaxNameBytes) break;
    name.append(clientName.substr(i, length));
    i += length;
  }
  // No run of dots: "..", and a name of dots only, mean nothing but folders.
  for (size_t dots = name.find(".."); dots != std::string::npos; dots = name.find("..")) name.erase(dots, 1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (!name.empty() && name.front() == '.') name.front() = '_';
  if (name.empty() || name == "_") return "job.gcode";
  return name;
}

std::string PrinterIdFor(std::string_view portName) {
  std::string id;
  for (const char c : portName) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    // Each byte of a multi-byte character gives its own underscore.
    id.push_back(plain ? c : '_');
  }
  if (id.empty() || id == "." || id == "..") id = "printer";
  return id;
}

}  // namespace jexprint::server
