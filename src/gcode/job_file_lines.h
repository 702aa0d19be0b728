#pragma once
// Streaming access to job files: lines read in large blocks and output gathered
// in a large buffer. Nothing but one block (or one long line) is held in memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/file.h"

namespace jex {

// The lines of a file: a line ends at LF, and a CR right before the LF is not
// part of it. A last line without LF is a line too.
class LineReader {
 public:
  explicit LineReader(platform::File& file);
  // The next line; valid until the next call. False at the end of the file or
  // when reading fails (failed() then tells).
  bool next(std::string_view& line);
  bool failed() const { return failed_; }
  // Whether the line last given holds the file's first zero byte, where the
  // text of a job ends for the statistics and the plain upload.
  bool lineHoldsFirstZero() const { return lineHoldsZero_; }
  // The file offset of the first zero byte read so far; UINT64_MAX for none.
  uint64_t firstZero() const { return firstZero_; }
  // Whether the line last given holds a CR (one that ended it before its LF
  // is not part of it). Looked for once for many lines where a file has few.
  bool lineHoldsCr();

 private:
  // Notes the first zero byte among the `count` bytes just read at end_.
  void lookForZero(size_t count);
  void giveLine(size_t start, size_t length, std::string_view& line);

  platform::File& file_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t begin_ = 0;    // start of the unread text
  size_t scanned_ = 0;  // the unread text before this holds no LF
  size_t end_ = 0;
  uint64_t bufferOffset_ = 0;          // the file offset of buffer_[0]
  uint64_t firstZero_ = UINT64_MAX;    // the file offset of the first zero byte read
  uint64_t lineStart_ = 0;             // the file offset and length of the line last given
  size_t lineLength_ = 0;
  uint64_t nextCr_ = UINT64_MAX;       // the file offset of a CR at or after crFrom_, if found
  uint64_t crFrom_ = 0;                // CRs were looked for from here...
  uint64_t crTo_ = 0;                  // ... to here
  bool lineHoldsZero_ = false;
  bool eof_ = false;
  bool failed_ = false;
};

// Output collected in a large buffer and written in blocks.
class BlockWriter {
 public:
  explicit BlockWriter(platform::File& file);
  // Room for `size` bytes; commit() says how many were used.
  char* reserve(size_t size) { return capacity_ - used_ >= size ? buffer_.get() + used_ : makeRoom(size); }
  void commit(size_t used) { used_ += used; }
  void write(std::string_view bytes);
  // Writes what is gathered; false when any write failed.
  bool flush();
  bool ok() const { return ok_; }
  uint64_t written() const { return written_ + used_; }

 private:
  char* makeRoom(size_t size);

  platform::File& file_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t used_ = 0;
  uint64_t written_ = 0;
  bool ok_ = true;
};

}  // namespace jex
