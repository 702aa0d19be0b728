#pragma once
// How the backend marks an overlapped operation's progress in the caller's
// record, signals and clears events, and waits on descriptors with a deadline.
#include <poll.h>

#include <cstdint>
#include <vector>

#include "platform/posix/serial_posix_handles.h"
#include "platform/serial.h"

namespace jex::platform::posix_serial {

// The backend's bookkeeping inside Overlapped::state.
enum : uint32_t { kPhaseIdle = 0, kPhasePending = 1, kPhaseDone = 2 };
struct OverlappedState {
  uint32_t magic = 0;
  uint32_t phase = kPhaseIdle;
  uint32_t error = 0;
  uint32_t transferred = 0;
};
static_assert(sizeof(OverlappedState) <= sizeof(Overlapped::state));

// The record's state; a record the backend never wrote reads as idle.
OverlappedState LoadState(const Overlapped& overlapped);
void StoreState(Overlapped& overlapped, uint32_t phase, uint32_t error, uint32_t transferred);

// Sets and clears the event's flag and its eventfd together.
void Signal(Event& event);
void Unsignal(Event& event);

// Waits until a descriptor is ready or `deadlineUs` (0: no deadline) passes.
void PollUntil(std::vector<pollfd>& fds, uint64_t deadlineUs);

// The earlier of two deadlines, 0 standing for none.
uint64_t Earlier(uint64_t a, uint64_t b);

}  // namespace jex::platform::posix_serial
