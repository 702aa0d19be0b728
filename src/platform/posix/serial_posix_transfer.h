#pragma once
// One read or write on a non-blocking descriptor, advanced in steps, with the
// COMMTIMEOUTS rules deciding when it is over. The caller supplies the waiting
// (poll) between steps; a step itself never blocks.
#include <cstdint>

#include "platform/serial.h"

namespace jex::platform::posix_serial {

// Monotonic microseconds.
uint64_t NowMicros();

// A plain read for which the caller set no total time-out still ends when no
// byte has come for this long, so a printer that never answers cannot hold the
// calling thread forever. Overlapped reads do not get this bound: their caller
// waits with a time-out of its own.
constexpr uint32_t kPlainFirstByteLimitMs = 2000;

struct Transfer {
  bool isRead = true;
  unsigned char* target = nullptr;        // read
  const unsigned char* source = nullptr;  // write
  uint32_t size = 0;
  uint32_t done = 0;

  uint64_t lastByteUs = 0;
  uint64_t intervalUs = 0;           // 0: no limit on the gap between bytes
  uint64_t totalDeadlineUs = 0;      // 0: no limit on the whole transfer
  uint64_t firstByteDeadlineUs = 0;  // 0: no limit on the wait for the first byte
  bool returnAtOnce = false;         // take what is there and finish
  bool returnOnFirstByte = false;    // finish as soon as anything has arrived

  bool finished = false;
  uint32_t error = 0;  // nonzero: the transfer failed with this code
};

Transfer StartRead(void* buffer, uint32_t size, const Timeouts& timeouts, bool plainHandle, uint64_t nowUs);
Transfer StartWrite(const void* data, uint32_t size, const Timeouts& timeouts, uint64_t nowUs);

// Moves what can move now on `fd` and decides whether the transfer is over.
void Step(Transfer& transfer, int fd, uint64_t nowUs);

// The moment at which the transfer ends by time if no byte moves (0: none).
uint64_t NextDeadline(const Transfer& transfer);

// The poll events that can advance the transfer.
short PollEvents(const Transfer& transfer);

}  // namespace jex::platform::posix_serial
