// The overlapped record's bookkeeping, the events' eventfds and the deadline
// poll of the serial backend.
#include "platform/posix/serial_posix_signals.h"

#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/serial_posix_transfer.h"

namespace jex::platform::posix_serial {

namespace {

// Keeps an operation's progress in the caller's record, holds each event's flag and eventfd in
// step, and waits on descriptors up to a deadline. StoreState stamps the record with this mark,
// and LoadState takes a record without it as idle. Signal and Unsignal do no locking, so the
// caller must hold the table's lock.
constexpr uint32_t kOverlappedMagic = 0x4A455831u;

}  // namespace

OverlappedState LoadState(const Overlapped& overlapped) {
  OverlappedState state;
  std::memcpy(&state, overlapped.state, sizeof state);
  if (state.magic != kOverlappedMagic) state = OverlappedState{};
  return state;
}

void StoreState(Overlapped& overlapped, uint32_t phase, uint32_t error, uint32_t transferred) {
  OverlappedState state{kOverlappedMagic, phase, error, transferred};
  std::memcpy(overlapped.state, &state, sizeof state);
}

void Signal(Event& event) {
  // Writing just on the change from clear to set keeps this function from raising the count twice,
  // so the single read in Unsignal empties it.
  if (event.signalled) return;
  event.signalled = true;
  uint64_t one = 1;
  ssize_t ignored = write(event.fd, &one, sizeof one);
  (void)ignored;
}

void Unsignal(Event& event) {
  if (!event.signalled) return;
  event.signalled = false;
  uint64_t count;
  ssize_t ignored = read(event.fd, &count, sizeof count);
  (void)ignored;
}

void PollUntil(std::vector<pollfd>& fds, uint64_t deadlineUs) {
  timespec wait{};
  timespec* timeout = nullptr;
  if (deadlineUs != 0) {
    uint64_t now = NowMicros();
    // A deadline already past gives a zero wait, so the poll looks once and returns. With 2500000
    // left, the wait is 2 s and 500000000 ns.
    uint64_t left = deadlineUs > now ? deadlineUs - now : 0;
    wait.tv_sec = static_cast<time_t>(left / 1000000u);
    wait.tv_nsec = static_cast<long>((left % 1000000u) * 1000u);
    timeout = &wait;
  }
  (void)ppoll(fds.data(), fds.size(), timeout, nullptr);
}

uint64_t Earlier(uint64_t a, uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

}  // namespace jex::platform::posix_serial
