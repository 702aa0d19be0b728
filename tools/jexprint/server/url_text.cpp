/*
 * Converts text to and from URL form: a segment's bytes are percent-encoded, a request target is
 * reduced to its decoded path, and repeated slashes in a target's path become one.
 */
#include "url_text.h"

namespace jexprint::server {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EncodePathSegment(std::string_view segment) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : segment) {
    // As unsigned char, a byte above 127 stays positive, so c >> 4 is a valid index: byte 0xC3
    // gives %C3.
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

std::string PathOfTarget(std::string_view target) {
  // The query is cut before decoding, so a %3F in the path becomes a plain '?' there and ends
  // nothing.
  target = target.substr(0, target.find('?'));
  if (const auto scheme = target.find("://"); scheme != std::string_view::npos && !target.empty() && target.front() != '/') {
    const auto path = target.find('/', scheme + 3);
    target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
  }
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    // The bound keeps both digits inside the target, so a final "%4" is copied as it is. Decoding
    // is done once: "%2541" gives "%41".
    if (target[i] == '%' && i + 2 < target.size() && HexValue(target[i + 1]) >= 0 && HexValue(target[i + 2]) >= 0) {
      path.push_back(static_cast<char>(HexValue(target[i + 1]) * 16 + HexValue(target[i + 2])));
      i += 2;
    } else {
      path.push_back(target[i]);
    }
  }
  return path;
}

std::string MergedSlashes(std::string_view target) {
  const std::size_t query = target.find('?');
  std::string merged;
  for (std::size_t i = 0; i < target.size(); ++i) {
    // Without a '?' query is npos, and the whole target counts as path.
    if (i < query && target[i] == '/' && !merged.empty() && merged.back() == '/') continue;
    merged += target[i];
  }
  return merged;
}

}  // namespace jexprint::server
