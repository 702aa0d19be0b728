#pragma once
// Streaming access to job files: lines read in large blocks, output gathered in
// a large buffer, and the "temp.bin" scratch file that each in-place rewrite
// goes through. Nothing but one block (or one long line) is held in memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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

 private:
  platform::File& file_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t begin_ = 0;    // start of the unread text
  size_t scanned_ = 0;  // the unread text before this holds no LF
  size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

// Output collected in a large buffer and written in blocks.
class BlockWriter {
 public:
  explicit BlockWriter(platform::File& file);
  // Room for `size` bytes; commit() says how many were used.
  char* reserve(size_t size);
  void commit(size_t used) { used_ += used; }
  void write(std::string_view bytes);
  // Writes what is gathered; false when any write failed.
  bool flush();
  bool ok() const { return ok_; }
  uint64_t written() const { return written_ + used_; }

 private:
  platform::File& file_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t used_ = 0;
  uint64_t written_ = 0;
  bool ok_ = true;
};

// One in-place rewrite of a job file: the job's lines are read, the result is
// gathered in "temp.bin" in the job's directory, and then that result is copied
// to a staging file beside it ("temp.bin.new"), which is renamed over the job.
// The job file is therefore either replaced whole or left exactly as it was: a
// scratch file that cannot be created, written or read back, or a copy that
// cannot be completed, never leaves an empty or partial job behind. The staging
// file exists only during the rewrite; "temp.bin" stays with the last result.
class JobRewrite {
 public:
  explicit JobRewrite(const char16_t* jobPath);
  JobRewrite(const JobRewrite&) = delete;
  JobRewrite& operator=(const JobRewrite&) = delete;

  // False when the scratch or staging path would not fit in a path field; the
  // rewrite must then not start (a cut path would name another file).
  bool pathsFit() const { return pathsFit_; }
  bool openJob();
  bool createScratch();
  LineReader& lines() { return reader_; }
  BlockWriter& output() { return writer_; }
  // Completes the rewrite; false (with a log line naming `operation`) when the
  // job file could not be replaced, which then stays as it was.
  bool finish(const char* operation);

  const std::u16string& scratchPath() const { return scratchPath_; }
  const std::u16string& stagingPath() const { return stagingPath_; }

 private:
  bool replaceJob();

  const char16_t* jobPath_;
  std::u16string scratchPath_;
  std::u16string stagingPath_;
  bool pathsFit_ = false;
  platform::File job_;
  platform::File scratch_;
  LineReader reader_;
  BlockWriter writer_;
};

// "temp.bin" in the job file's directory ("temp.bin" alone for a path without
// a directory, so that a bare name never lands in the root directory).
std::u16string scratchPathFor(const char16_t* jobPath);

}  // namespace jex
