// Reads and writes in non-blocking steps under the COMMTIMEOUTS rules.
#include "platform/posix/serial_posix_transfer.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errno_mapping.h"

namespace jex::platform::posix_serial {

namespace {

// Turns the time-out settings into absolute deadlines and drives one read or write against them.
// StartRead or StartWrite fills a Transfer; the caller then repeats Step until finished is set,
// polling in between for PollEvents up to NextDeadline. The times passed in must come from the
// clock of NowMicros. A transfer ended by time has error 0, so a short count shows only in done.
constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

uint64_t Micros(uint64_t milliseconds) { return milliseconds * 1000u; }

uint64_t TotalMs(uint32_t multiplier, uint32_t constant, uint32_t size) {
  // Widened before multiplying, since the product can pass 32 bits. At 10 ms a byte, 4096 bytes
  // plus a constant of 500 give 41460 ms.
  return static_cast<uint64_t>(multiplier) * size + constant;
}

void Finish(Transfer& transfer, uint32_t error) {
  transfer.finished = true;
  transfer.error = error;
}

}  // namespace

// The monotonic clock keeps running deadlines in place when the wall clock is set.
uint64_t NowMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

Transfer StartRead(void* buffer, uint32_t size, const Timeouts& timeouts, bool plainHandle, uint64_t nowUs) {
  Transfer t;
  t.isRead = true;
  t.target = static_cast<unsigned char*>(buffer);
  t.size = size;
  t.lastByteUs = nowUs;
  const bool noTotals = timeouts.readTotalMultiplier == 0 && timeouts.readTotalConstant == 0;
  // This combination asks for no waiting: the first Step takes what has arrived and finishes, even
  // with no bytes.
  if (timeouts.readInterval == kMaxDword && noTotals) {
    t.returnAtOnce = true;
    return t;
  }
  // Waits up to the constant for a first byte, then finishes with what came along with it. The
  // multiplier is only a marker here and must not reach TotalMs.
  if (timeouts.readInterval == kMaxDword && timeouts.readTotalMultiplier == kMaxDword &&
      timeouts.readTotalConstant != 0 && timeouts.readTotalConstant != kMaxDword) {
    t.returnOnFirstByte = true;
    t.totalDeadlineUs = nowUs + Micros(timeouts.readTotalConstant);
    return t;
  }
  if (timeouts.readInterval != 0 && timeouts.readInterval != kMaxDword) t.intervalUs = Micros(timeouts.readInterval);
  if (!noTotals) {
    t.totalDeadlineUs = nowUs + Micros(TotalMs(timeouts.readTotalMultiplier, timeouts.readTotalConstant, size));
  } else if (plainHandle) {
    t.firstByteDeadlineUs = nowUs + Micros(kPlainFirstByteLimitMs);
    // Without a gap limit the first-byte bound is all that ends a short read.
    if (t.intervalUs == 0) t.totalDeadlineUs = t.firstByteDeadlineUs;
  }
  return t;
}

Transfer StartWrite(const void* data, uint32_t size, const Timeouts& timeouts, uint64_t nowUs) {
  Transfer t;
  t.isRead = false;
  t.source = static_cast<const unsigned char*>(data);
  t.size = size;
  t.lastByteUs = nowUs;
  // With both at zero the deadline stays 0, and the write has no time limit.
  if (timeouts.writeTotalMultiplier != 0 || timeouts.writeTotalConstant != 0)
    t.totalDeadlineUs = nowUs + Micros(TotalMs(timeouts.writeTotalMultiplier, timeouts.writeTotalConstant, size));
  return t;
}

void Step(Transfer& t, int fd, uint64_t nowUs) {
  if (t.finished) return;
  uint32_t error = 0;
  // A size of 0 skips the loop and finishes at once with success.
  while (t.done < t.size) {
    ssize_t n = t.isRead ? read(fd, t.target + t.done, t.size - t.done) : write(fd, t.source + t.done, t.size - t.done);
    if (n > 0) {
      t.done += static_cast<uint32_t>(n);
      t.lastByteUs = nowUs;
      continue;
    }
    if (n == 0) {
      // With VMIN 1 a terminal read answers 0 only after a hang-up.
      error = t.isRead ? kErrorBrokenPipe : kErrorWriteFault;
      break;
    }
    if (errno == EINTR) continue;
    // A descriptor that is merely not ready leaves error at 0, so the time rules below decide.
    if (errno != EAGAIN && errno != EWOULDBLOCK) error = ErrorFromErrno(errno);
    break;
  }
  if (t.done == t.size) return Finish(t, 0);
  if (error != 0) {
    // Bytes that did move are delivered; the fault shows again on the next call.
    return Finish(t, t.done > 0 ? 0 : error);
  }
  if (t.returnAtOnce) return Finish(t, 0);
  if (t.returnOnFirstByte && t.done > 0) return Finish(t, 0);
  // Bytes moved in this call have set lastByteUs to nowUs, so the gap can end a read only in a
  // later step that brought nothing.
  if (t.isRead && t.intervalUs != 0 && t.done > 0 && nowUs - t.lastByteUs > t.intervalUs) return Finish(t, 0);
  if (t.totalDeadlineUs != 0 && nowUs >= t.totalDeadlineUs) return Finish(t, 0);
  if (t.firstByteDeadlineUs != 0 && t.done == 0 && nowUs >= t.firstByteDeadlineUs) return Finish(t, 0);
}

// Must agree with the time rules in Step: a moment too early would wake the caller with nothing
// finished. With the last byte at 1000 and an interval of 500, Step ends the read at 1501, not at
// 1500.
uint64_t NextDeadline(const Transfer& t) {
  uint64_t next = 0;
  auto consider = [&next](uint64_t when) {
    if (when != 0 && (next == 0 || when < next)) next = when;
  };
  consider(t.totalDeadlineUs);
  if (t.done == 0) consider(t.firstByteDeadlineUs);
  // The gap counts as exceeded one microsecond past the interval.
  if (t.isRead && t.intervalUs != 0 && t.done > 0) consider(t.lastByteUs + t.intervalUs + 1);
  return next;
}

short PollEvents(const Transfer& t) { return t.isRead ? POLLIN : POLLOUT; }

}  // namespace jex::platform::posix_serial
