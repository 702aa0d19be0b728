/*
 * Rewrites a job by way of a scratch file beside it. The reader hands out lines as views into its
 * own buffer, the writer gathers output in blocks, and JobRewrite ties both to the two files.
 * Opening the job and creating the scratch file come first, then the lines pass through, then
 * finish() flushes, closes and replaces. Read and write failures stick in flags that finish()
 * checks before it touches the job, so until the last move the job keeps its old content.
 */
#include "gcode/job_file_lines.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/wide_text.h"
#include "platform/system.h"

namespace jex {

namespace {

constexpr size_t kBlockSize = size_t{1} << 20;

}  // namespace

LineReader::LineReader(platform::File& file) : file_(file) {}

// Searches only bytes not yet scanned, so a long line that arrives over several reads is not
// searched again from its start.
bool LineReader::next(std::string_view& line) {
  for (;;) {
    if (scanned_ < end_) {
      auto lf = static_cast<char*>(std::memchr(buffer_.get() + scanned_, '\n', end_ - scanned_));
      if (lf) {
        const char* start = buffer_.get() + begin_;
        size_t length = static_cast<size_t>(lf - start);
        // "G1", CR, LF has length 3 before this and 2 after; begin_ still moves past the LF.
        if (length > 0 && start[length - 1] == '\r') --length;
        line = std::string_view(start, length);
        begin_ = scanned_ = static_cast<size_t>(lf - buffer_.get()) + 1;
        return true;
      }
      scanned_ = end_;
    }
    if (eof_ || failed_) {
      // After a read error the unfinished tail is withheld, since it may be a cut line. At a
      // normal end it is given as it stands, a trailing CR included.
      if (failed_ || begin_ == end_) return false;
      line = std::string_view(buffer_.get() + begin_, end_ - begin_);
      begin_ = scanned_ = end_;
      return true;
    }
    // Keep the unfinished line and make room behind it.
    if (begin_ > 0) {
      // Source and target can overlap, hence memmove. All three offsets shift by the same amount,
      // so scanned_ still marks the searched part.
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned_ -= begin_;
      begin_ = 0;
    }
    // The text starts at 0 by now, so a full buffer means one line fills it all: 1 MiB grows to 2
    // MiB, then 4 MiB.
    if (end_ == capacity_) {
      size_t grown = capacity_ == 0 ? kBlockSize : capacity_ * 2;
      std::unique_ptr<char[]> larger(new (std::nothrow) char[grown]);
      if (!larger) {
        failed_ = true;
        return false;
      }
      if (end_ > 0) std::memcpy(larger.get(), buffer_.get(), end_);
      buffer_ = std::move(larger);
      capacity_ = grown;
    }
    int64_t n = file_.Read(buffer_.get() + end_, capacity_ - end_);
    if (n < 0) {
      failed_ = true;
      return false;
    }
    // The loop runs once more after this, to hand out a last line without LF.
    if (n == 0) eof_ = true;
    end_ += static_cast<size_t>(n);
  }
}

// capacity_ is derived from buffer_, so buffer_ must stay declared before it. With no buffer the
// capacity is 0 and ok_ is false from the start.
BlockWriter::BlockWriter(platform::File& file)
    : file_(file), buffer_(new (std::nothrow) char[kBlockSize]), capacity_(buffer_ ? kBlockSize : 0) {
  if (!buffer_) ok_ = false;
}

char* BlockWriter::reserve(size_t size) {
  if (capacity_ - used_ < size) {
    // Gathered bytes go out first; the buffer may be replaced below, and its content is not
    // carried over.
    flush();
    if (size > capacity_) {
      std::unique_ptr<char[]> larger(new (std::nothrow) char[size]);
      if (!larger) {
        ok_ = false;
        capacity_ = 0;
        buffer_.reset();
        return nullptr;
      }
      buffer_ = std::move(larger);
      capacity_ = size;
    }
  }
  return buffer_.get() + used_;
}

void BlockWriter::write(std::string_view bytes) {
  if (capacity_ - used_ >= bytes.size()) {
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return;
  }
  // Flushing before a direct write keeps the bytes in order. Text as large as the buffer skips it,
  // as does everything when capacity_ is 0.
  flush();
  if (bytes.size() >= capacity_) {
    if (ok_ && !file_.Write(bytes.data(), bytes.size())) ok_ = false;
    written_ += bytes.size();
    return;
  }
  std::memcpy(buffer_.get(), bytes.data(), bytes.size());
  used_ = bytes.size();
}

bool BlockWriter::flush() {
  if (used_ > 0) {
    if (ok_ && !file_.Write(buffer_.get(), used_)) ok_ = false;
    // Counted even when the write failed, so the total tells what was handed in; only ok_ tells
    // whether it reached the file.
    written_ += used_;
    used_ = 0;
  }
  return ok_;
}

// With '/' as separator, "a/b.txt" gives "a/temp.bin"; a bare "b.txt" gives "temp.bin". Jobs in
// one folder therefore share one scratch name.
std::u16string scratchPathFor(const char16_t* jobPath) {
  std::u16string_view path(jobPath, WideLength(jobPath));
  size_t separator = path.size();
  while (separator > 0 && !platform::IsPathSeparator(path[separator - 1])) --separator;
  separator = separator == 0 ? std::u16string_view::npos : separator - 1;
  std::u16string scratch;
  if (separator != std::u16string_view::npos) scratch.assign(path.substr(0, separator + 1));
  scratch += u"temp.bin";
  return scratch;
}

// The reader and writer are bound to the file members before these are opened; the open calls
// assign to the same objects.
JobRewrite::JobRewrite(const char16_t* jobPath)
    : jobPath_(jobPath), scratchPath_(scratchPathFor(jobPath)), reader_(job_), writer_(scratch_) {
  stagingPath_ = scratchPath_ + u".new";
  // The staging path is the scratch path plus four characters, so its check covers both. The
  // strict comparison leaves room for the terminator.
  pathsFit_ = stagingPath_.size() < kPathCapacity && WideLength(jobPath) < kPathCapacity;
}

bool JobRewrite::openJob() {
  job_ = platform::File::Open(jobPath_, platform::FileMode::Read);
  return job_.valid();
}

bool JobRewrite::createScratch() {
  scratch_ = platform::File::Open(scratchPath_.c_str(), platform::FileMode::Write);
  return scratch_.valid();
}

bool JobRewrite::finish(const char* operation) {
  if (reader_.failed()) {
    WriteLog("%S() failed to read '%s'; the job file stays as it was\n", operation, jobPath_);
    return false;
  }
  job_.Close();
  bool written = writer_.flush();
  // Close() stands first so that it runs even when the flush failed.
  written = scratch_.Close() && written;
  if (!written) {
    WriteLog("%S() failed to write '%s'; the job file stays as it was\n", operation, scratchPath_);
    return false;
  }
  if (!replaceJob()) {
    platform::Files().Remove(stagingPath_.c_str());
    WriteLog("%S() failed to put '%s' in place of '%s'; the job file stays as it was\n", operation, scratchPath_,
             jobPath_);
    return false;
  }
  return true;
}

// Copies the scratch file to a staging file and moves that onto the job's name, so a copy that
// breaks off never leaves a half-written job.
bool JobRewrite::replaceJob() {
  const uint64_t expected = writer_.written();
  platform::File scratch = platform::File::Open(scratchPath_.c_str(), platform::FileMode::Read);
  if (!scratch.valid()) return false;
  int64_t size = scratch.Size();
  // Compares the size on disk with the bytes handed to the writer, which catches a short scratch
  // file before anything is copied.
  if (size < 0 || static_cast<uint64_t>(size) != expected) return false;
  std::unique_ptr<char[]> block(new (std::nothrow) char[kBlockSize]);
  if (!block) return false;
  platform::File staging = platform::File::Open(stagingPath_.c_str(), platform::FileMode::Write);
  if (!staging.valid()) return false;
  uint64_t copied = 0;
  for (;;) {
    int64_t n = scratch.Read(block.get(), kBlockSize);
    if (n < 0) return false;
    if (n == 0) break;
    if (!staging.Write(block.get(), static_cast<size_t>(n))) return false;
    copied += static_cast<uint64_t>(n);
  }
  // The staging file must be complete and closed without error before it may take the job's name.
  if (copied != expected || !staging.Close()) return false;
  return platform::Files().Move(stagingPath_.c_str(), jobPath_);
}

}  // namespace jex
