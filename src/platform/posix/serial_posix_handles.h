#pragma once
// The objects behind serial handles (ports and events) and the table that hands
// out their handles. A handle is a slot number and the slot's generation, so a
// closed handle stays invalid after its slot has been used again.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/posix/serial_posix_transfer.h"
#include "platform/serial.h"

namespace jex::platform::posix_serial {

struct Object {
  enum class Kind { Port, Event };
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
};

// An event: a flag under the table's lock, mirrored in an eventfd that is
// readable while the flag is set, so a poll can wait on events and descriptors
// at once.
struct Event final : Object {
  Event(int descriptor, bool manual) : Object(Kind::Event), fd(descriptor), manualReset(manual) {}
  ~Event() override;
  const int fd;
  const bool manualReset;
  bool signalled = false;
};

// An overlapped operation in flight: what it moves, the caller's record that
// receives the result, and the event to signal at its end.
struct PendingOp {
  Transfer transfer;
  Overlapped* overlapped = nullptr;
  Handle event = nullptr;
};

// An open port. The descriptor is closed when the last reference goes, so a
// thread still polling it after CloseHandle never meets a reused number;
// `closed` and the wake descriptor tell that thread to stop.
struct Port final : Object {
  Port(int descriptor, int wake, bool isOverlapped)
      : Object(Kind::Port), fd(descriptor), wakeFd(wake), overlapped(isOverlapped) {}
  ~Port() override;
  const int fd;
  const int wakeFd;
  const bool overlapped;
  bool closed = false;
  Timeouts timeouts;
  LineSettings kept;
  std::optional<PendingOp> read;
  std::optional<PendingOp> write;
};

class HandleTable {
 public:
  // Every operation on the table and on the objects in it holds this lock;
  // it is let go only around a poll.
  std::mutex mutex;

  // The handle of a new entry, or null when the table is full.
  Handle Add(std::shared_ptr<Object> object);
  std::shared_ptr<Object> Find(Handle handle) const;
  std::shared_ptr<Port> FindPort(Handle handle) const;
  std::shared_ptr<Event> FindEvent(Handle handle) const;
  // Takes the entry out; its handle is invalid from now on.
  std::shared_ptr<Object> Remove(Handle handle);
  // The ports that have an operation in flight.
  std::vector<std::shared_ptr<Port>> BusyPorts() const;

 private:
  struct Slot {
    uint16_t generation = 1;
    std::shared_ptr<Object> object;
  };
  bool Decode(Handle handle, uint32_t* index) const;

  std::vector<Slot> slots_;
  std::deque<uint32_t> free_;  // reused oldest first, so a slot rests between uses
};

}  // namespace jex::platform::posix_serial
