/*
 * Keeps text in one string that grows at the back and is read through a cursor from the front.
 * Both append forms pass through appendView, which adds the whole piece or leaves the text
 * unchanged. getLine and readBytes move the same readPos_, so line reads and raw reads can be
 * mixed.
 */
#include "gcode/gcode.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace jex {

namespace {

// Offsets are 32-bit, and lastLineStart must be able to point one past the end.
constexpr size_t kMaxSize = std::numeric_limits<uint32_t>::max() - 1;

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

}  // namespace

void GCode::clear() {
  text_.clear();
  readPos_ = 0;
  lastLineStart_ = 1;
}

uint32_t GCode::appendView(std::string_view bytes) {
  // Comparing with the room left keeps size() + 1, which rewind stores, within 32 bits.
  if (bytes.size() > kMaxSize - text_.size()) return 0;
  try {
    text_.append(bytes);
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  }
  return static_cast<uint32_t>(text_.size());
}

uint32_t GCode::append(const char* s) {
  if (!s) return 0;
  return appendView(std::string_view(s));
}

uint32_t GCode::appendBytes(const void* p, uint32_t n) {
  if (!p || n == 0) return 0;
  auto bytes = static_cast<const char*>(p);
  const void* zero = std::memchr(bytes, 0, n);
  size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : n;
  return appendView(std::string_view(bytes, length));
}

uint32_t GCode::getLine(char* dst, uint32_t capacity) {
  if (!dst) return 0;
  const size_t size = text_.size();
  const char* data = text_.data();
  size_t p = readPos_;
  uint32_t out = 0;
  while (p < size) {
    // With capacity 4, "ABC" and its line end fit, the zero going to dst[3]; "ABCD" stops here
    // with out at 4.
    if (out == capacity) return 0;  // the line does not fit; the cursor stays
    if (IsLineEnd(data[p])) {
      while (p < size && IsLineEnd(data[p])) ++p;
      if (out < capacity) dst[out] = 0;
      // For "G1\r\nM5" the first call answers 2 and sets lastLineStart_ to 0 and readPos_ to 4;
      // the next answers 0, as "M5" has no line end yet.
      lastLineStart_ = readPos_;
      readPos_ = static_cast<uint32_t>(p);
      return out;
    }
    dst[out++] = data[p++];
  }
  return 0;  // no terminator yet: the partial line waits for more bytes
}

uint32_t GCode::readBytes(void* dst, uint32_t n) {
  if (!dst || n == 0) return 0;
  uint32_t count = std::min<uint32_t>(n, size() - readPos_);
  std::memcpy(dst, text_.data() + readPos_, count);
  readPos_ += count;
  return count;
}

void GCode::rewind() {
  readPos_ = 0;
  lastLineStart_ = size() + 1;
}

bool GCode::reserve(size_t bytes) {
  if (bytes > kMaxSize) return false;
  try {
    text_.reserve(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

void GCode::release() {
  // Swapping with an empty temporary frees the storage, whereas clear() on a string may keep its
  // capacity.
  std::string().swap(text_);
  readPos_ = 0;
  lastLineStart_ = 1;
}

}  // namespace jex
