#pragma once
// A growable 8-bit text buffer with a read cursor: the job text of a plain
// upload, the line assembler for the firmware's replies, and the line source of
// the job statistics. Consumed bytes stay in the buffer; only clear() drops them.
#include <cstdint>
#include <string>
#include <string_view>

namespace jex {

class GCode {
 public:
  GCode() = default;
  GCode(const GCode&) = default;
  GCode& operator=(const GCode&) = default;
  GCode(GCode&&) noexcept = default;
  GCode& operator=(GCode&&) noexcept = default;
  virtual ~GCode() = default;

  // Empties the buffer and resets the cursor.
  void clear();
  // Appends a zero-terminated string; answers the new size, or 0 when `s` is
  // null or the buffer cannot grow (it is then unchanged).
  uint32_t append(const char* s);
  // Appends `n` bytes cut at their first zero byte; answers the new size, or 0
  // when `p` is null, `n` is 0 or the buffer cannot grow.
  uint32_t appendBytes(const void* p, uint32_t n);
  // Takes the next complete line (CR or LF ended) into `dst`, zero-terminated,
  // and skips the run of CR and LF after it. Answers its length; 0 when no
  // complete line fits in `capacity` - 1 bytes, when `dst` is null, or when the
  // text at the cursor begins with CR or LF (those are skipped).
  uint32_t getLine(char* dst, uint32_t capacity);
  // Copies up to `n` bytes from the cursor and advances it; answers the count.
  uint32_t readBytes(void* dst, uint32_t n);

  // The cursor back to the start: readPos 0, lastLineStart past the end.
  void rewind();

  std::string_view text() const { return text_; }
  uint32_t size() const { return static_cast<uint32_t>(text_.size()); }
  uint32_t readPos() const { return readPos_; }
  uint32_t lastLineStart() const { return lastLineStart_; }
  // Makes room for `bytes` in all, so that a large job is appended without
  // copying the buffer on the way; false when the memory cannot be had.
  bool reserve(size_t bytes);
  // Gives the memory back (after a job).
  void release();

 private:
  uint32_t appendView(std::string_view bytes);

  std::string text_;
  uint32_t readPos_ = 0;
  uint32_t lastLineStart_ = 1;
};

}  // namespace jex
