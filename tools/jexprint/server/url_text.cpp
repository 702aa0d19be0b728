/*
 * Encodes byte by byte, so a space becomes %20 and a multi-byte UTF-8 character several escapes.
 */
#include "url_text.h"

namespace jexprint::server {

std::string EncodePathSegment(std::string_view segment) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : segment) {
    // Where char is signed, a byte such as 0xE9 would otherwise give a negative index.
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace jexprint::server
