#include "gcode/job_file_lines.h"

#include <cstring>
#include <new>

namespace jex {

namespace {

constexpr size_t kBlockSize = size_t{1} << 20;

}  // namespace

LineReader::LineReader(platform::File& file) : file_(file) {}

void LineReader::giveLine(size_t start, size_t length, std::string_view& line) {
  line = std::string_view(buffer_.get() + start, length);
  const uint64_t at = bufferOffset_ + start;
  lineHoldsZero_ = firstZero_ >= at && firstZero_ < at + length;
  lineStart_ = at;
  lineLength_ = length;
}

bool LineReader::lineHoldsCr() {
  const uint64_t lineEnd = lineStart_ + lineLength_;
  const bool known = crFrom_ <= lineStart_ && (nextCr_ != UINT64_MAX ? nextCr_ >= lineStart_ : crTo_ >= lineEnd);
  if (!known) {
    // Looked for in all the text read so far from the line on: in a file of
    // LF line ends that answers for every line of the block at once.
    const size_t from = static_cast<size_t>(lineStart_ - bufferOffset_);
    auto cr = static_cast<const char*>(std::memchr(buffer_.get() + from, '\r', end_ - from));
    crFrom_ = lineStart_;
    crTo_ = bufferOffset_ + end_;
    nextCr_ = cr ? bufferOffset_ + static_cast<uint64_t>(cr - buffer_.get()) : UINT64_MAX;
  }
  return nextCr_ < lineEnd;
}

void LineReader::lookForZero(size_t count) {
  if (firstZero_ != UINT64_MAX || count == 0) return;
  if (auto zero = static_cast<const char*>(std::memchr(buffer_.get() + end_, 0, count)))
    firstZero_ = bufferOffset_ + static_cast<uint64_t>(zero - buffer_.get());
}

bool LineReader::next(std::string_view& line) {
  for (;;) {
    if (scanned_ < end_) {
      auto lf = static_cast<char*>(std::memchr(buffer_.get() + scanned_, '\n', end_ - scanned_));
      if (lf) {
        const size_t lineEnd = static_cast<size_t>(lf - buffer_.get());
        size_t length = lineEnd - begin_;
        if (length > 0 && buffer_[lineEnd - 1] == '\r') --length;
        giveLine(begin_, length, line);
        begin_ = scanned_ = lineEnd + 1;
        return true;
      }
      scanned_ = end_;
    }
    if (eof_ || failed_) {
      if (failed_ || begin_ == end_) return false;
      giveLine(begin_, end_ - begin_, line);
      begin_ = scanned_ = end_;
      return true;
    }
    // Keep the unfinished line and make room behind it.
    if (begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      bufferOffset_ += begin_;
      end_ -= begin_;
      scanned_ -= begin_;
      begin_ = 0;
    }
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
    if (n == 0) eof_ = true;
    lookForZero(static_cast<size_t>(n));
    end_ += static_cast<size_t>(n);
  }
}

BlockWriter::BlockWriter(platform::File& file)
    : file_(file), buffer_(new (std::nothrow) char[kBlockSize]), capacity_(buffer_ ? kBlockSize : 0) {
  if (!buffer_) ok_ = false;
}

char* BlockWriter::makeRoom(size_t size) {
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
  return buffer_.get() + used_;
}

void BlockWriter::write(std::string_view bytes) {
  if (capacity_ - used_ >= bytes.size()) {
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return;
  }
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
    written_ += used_;
    used_ = 0;
  }
  return ok_;
}

}  // namespace jex
