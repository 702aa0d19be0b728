/*
 * Plays the serial port API for tests, with scripted input and a clock held in now_. Send,
 * FailRead, HangUp and At queue arrivals by due time; Pump applies those that are due and then
 * ends the operations that can end. The read, write, cancel, wait and close calls run Pump before
 * they look at ports, events or operations, while Sleep runs it after moving the clock. Read and
 * Write store an operation under its overlapped record, where it stays, even when done, until
 * GetOverlappedResult collects it or a new operation takes the record. Misuse by the caller is
 * noted as text in violations_.
 */
#include "support/scripted_serial.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/error_codes.h"

namespace jex::test {

namespace {

using platform::Handle;

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

uintptr_t Key(Handle handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

ScriptedSerial::ScriptedSerial() { platform::SetSerialApiForTesting(this); }

// Hands over null rather than a saved predecessor, so the lifetimes of two instances must not
// overlap.
ScriptedSerial::~ScriptedSerial() { platform::SetSerialApiForTesting(nullptr); }

// Events and ports draw from one counter that starts at 0x100, so a handle value belongs to one
// map at most and is not null.
Handle ScriptedSerial::NewHandle() { return reinterpret_cast<Handle>(nextHandle_++); }

ScriptedSerial::Event* ScriptedSerial::FindEvent(Handle handle) {
  auto it = events_.find(Key(handle));
  return it == events_.end() ? nullptr : &it->second;
}

const ScriptedSerial::Event* ScriptedSerial::FindEvent(Handle handle) const {
  auto it = events_.find(Key(handle));
  return it == events_.end() ? nullptr : &it->second;
}

ScriptedSerial::Port* ScriptedSerial::FindPort(Handle handle) {
  auto it = ports_.find(Key(handle));
  return it == ports_.end() ? nullptr : &it->second;
}

Handle ScriptedSerial::OpenTestPort() {
  Handle handle = NewHandle();
  ports_[Key(handle)] = Port{};
  return handle;
}

bool ScriptedSerial::IsOpen(Handle handle) const {
  if (auto e = events_.find(Key(handle)); e != events_.end()) return e->second.open;
  if (auto p = ports_.find(Key(handle)); p != ports_.end()) return p->second.open;
  return false;
}

size_t ScriptedSerial::OpenEvents() const {
  return static_cast<size_t>(
      std::count_if(events_.begin(), events_.end(), [](const auto& e) { return e.second.open; }));
}

bool ScriptedSerial::IsSignalled(Handle event) const {
  const Event* e = FindEvent(event);
  return e && e->open && e->signalled;
}

// Keeps arrivals_ sorted by due time, and by order of scheduling where times are equal. With now_
// at 100, a Send and then a HangUp, both after 50 ms, are due at 150, and the bytes still arrive
// first.
void ScriptedSerial::Schedule(Arrival arrival, uint32_t afterMs) {
  arrival.dueAt = now_ + afterMs;
  arrival.order = nextOrder_++;
  auto at = std::upper_bound(arrivals_.begin(), arrivals_.end(), arrival, [](const Arrival& a, const Arrival& b) {
    return a.dueAt != b.dueAt ? a.dueAt < b.dueAt : a.order < b.order;
  });
  arrivals_.insert(at, std::move(arrival));
}

void ScriptedSerial::Send(const std::string& bytes, uint32_t afterMs) {
  Arrival a;
  a.kind = Arrival::Bytes;
  a.bytes = bytes;
  Schedule(std::move(a), afterMs);
}

void ScriptedSerial::FailRead(uint32_t code, uint32_t afterMs) {
  Arrival a;
  a.kind = Arrival::ReadError;
  a.code = code;
  Schedule(std::move(a), afterMs);
}

void ScriptedSerial::HangUp(uint32_t afterMs) {
  Arrival a;
  a.kind = Arrival::HangUp;
  Schedule(std::move(a), afterMs);
}

void ScriptedSerial::At(uint32_t afterMs, std::function<void()> action) {
  Arrival a;
  a.kind = Arrival::Action;
  a.action = std::move(action);
  Schedule(std::move(a), afterMs);
}

// A null, unknown or closed event is passed over, so an operation without an event ends silently.
void ScriptedSerial::Signal(Handle event) {
  if (Event* e = FindEvent(event); e && e->open) e->signalled = true;
}

void ScriptedSerial::Complete(Operation& op, bool ok, uint32_t count, uint32_t error) {
  op.done = true;
  op.ok = ok;
  op.count = count;
  op.error = error;
  Signal(op.event);
}

// Takes what fits and leaves the rest for later reads: with 8 bytes waiting and a size of 3, the
// read ends with 3 and 5 stay in input_.
void ScriptedSerial::CompleteReadFromInput(Operation& op) {
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(op.size, input_.size()));
  std::memcpy(op.buffer, input_.data(), n);
  input_.erase(0, n);
  Complete(op, true, n, 0);
}

void ScriptedSerial::Pump() {
  while (!arrivals_.empty() && arrivals_.front().dueAt <= now_) {
    // The arrival leaves the queue before it is acted on, because an action may schedule more or
    // call back into Pump, which changes arrivals_.
    Arrival a = std::move(arrivals_.front());
    arrivals_.erase(arrivals_.begin());
    switch (a.kind) {
      case Arrival::Bytes:
        input_ += a.bytes;
        break;
      case Arrival::HangUp:
        hungUp_ = true;
        break;
      case Arrival::ReadError:
        // The error hits reads that are in flight at this moment; with none pending it is used up
        // without effect.
        for (auto& [record, op] : operations_) {
          if (op.isRead && !op.done) Complete(op, false, 0, a.code);
        }
        break;
      case Arrival::Action:
        a.action();
        break;
    }
  }
  // Runs after the arrivals, so bytes from several sends due by now are joined before a pending
  // read takes them.
  for (auto& [record, op] : operations_) {
    if (op.done) continue;
    if (op.isRead) {
      // Input is tried before the hang-up, so a read already pending still gets bytes that came in
      // together with it.
      if (!input_.empty()) {
        CompleteReadFromInput(op);
      } else if (hungUp_) {
        Complete(op, false, 0, platform::kErrorBrokenPipe);
      } else if (emptyReadAfterMs && now_ >= op.startedAt + emptyReadAfterMs) {
        Complete(op, true, 0, 0);
      }
    } else if (hungUp_) {
      Complete(op, false, 0, platform::kErrorBrokenPipe);
    } else if (op.dueAt <= now_) {
      if (op.error)
        Complete(op, false, 0, op.error);
      else
        Complete(op, true, op.size, 0);
    }
  }
}

// The front of the sorted queue is the earliest arrival. A pending read without emptyReadAfterMs
// adds no time of its own, and a result of kNever means that nothing is scheduled to happen.
uint64_t ScriptedSerial::NextEventTime() const {
  uint64_t next = kNever;
  if (!arrivals_.empty()) next = arrivals_.front().dueAt;
  for (const auto& [record, op] : operations_) {
    if (op.done) continue;
    if (op.isRead) {
      if (emptyReadAfterMs) next = std::min(next, op.startedAt + emptyReadAfterMs);
    } else {
      next = std::min(next, op.dueAt);
    }
  }
  return next;
}

// Callers run Pump first, so that a hang-up due now already counts. After a hang-up new operations
// are refused even if input_ still holds bytes.
bool ScriptedSerial::PortUsable(Handle port) {
  Port* p = FindPort(port);
  if (!p || !p->open) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return false;
  }
  if (hungUp_) {
    platform::SetLastError(platform::kErrorBrokenPipe);
    return false;
  }
  return true;
}

Handle ScriptedSerial::OpenPort(const char16_t*, bool) { return OpenTestPort(); }
// Line settings and time-outs are accepted and dropped; the two getters report success but leave
// the caller's structure as it was.
bool ScriptedSerial::GetCommState(Handle, platform::LineSettings*) { return true; }
bool ScriptedSerial::SetCommState(Handle, const platform::LineSettings&) { return true; }
bool ScriptedSerial::GetCommTimeouts(Handle, platform::Timeouts*) { return true; }
bool ScriptedSerial::SetCommTimeouts(Handle, const platform::Timeouts&) { return true; }

bool ScriptedSerial::Write(Handle port, const void* data, uint32_t size, uint32_t* written,
                           platform::Overlapped* overlapped) {
  Pump();
  // Counted before any check, so a write that is refused also uses up an index for SetWrite.
  size_t index = writeCalls_++;
  auto found = writeBehaviours_.find(index);
  WriteBehaviour behaviour = found == writeBehaviours_.end() ? defaultWrite : found->second;
  if (!PortUsable(port)) return false;
  // A write that fails here is not recorded in writes_, does not reach onWrite and leaves no
  // operation behind.
  if (behaviour.kind == WriteBehaviour::Fail) {
    platform::SetLastError(behaviour.code);
    return false;
  }
  if (!overlapped) {
    violations_.push_back("write without an overlapped record");
    platform::SetLastError(platform::kErrorInvalidParameter);
    return false;
  }
  // The misuse is only noted: the call goes on, and the new operation replaces the old one under
  // the same record.
  if (auto busy = operations_.find(overlapped); busy != operations_.end() && !busy->second.done)
    violations_.push_back("write started on a record still in use");
  std::string bytes(static_cast<const char*>(data), size);
  writes_.push_back(bytes);
  // A reply sent from here, even with a delay of 0, waits in arrivals_ until the next Pump.
  if (onWrite) onWrite(bytes);

  Operation op;
  op.isRead = false;
  op.size = size;
  op.startedAt = now_;
  op.event = overlapped->event;
  // Must come before Complete, which signals the event again; otherwise a signal left from an
  // earlier operation could pass for the end of this one.
  if (Event* e = FindEvent(op.event)) e->signalled = false;
  switch (behaviour.kind) {
    case WriteBehaviour::AtOnce:
    case WriteBehaviour::Short: {
      // The clamp keeps the unsigned subtraction from wrapping: 10 bytes short by 3 give 7, short
      // by 20 give 0.
      uint32_t count = behaviour.kind == WriteBehaviour::Short ? size - std::min(size, behaviour.shortBy) : size;
      Complete(op, true, count, 0);
      // Stored although it is done, so that GetOverlappedResult can still collect it.
      operations_[overlapped] = op;
      if (written) *written = count;
      return true;
    }
    case WriteBehaviour::Pending:
      // Even a delay of 0 is reported as pending first; the next Pump completes it.
      op.dueAt = now_ + behaviour.delayMs;
      break;
    case WriteBehaviour::FailLater:
      op.dueAt = now_ + behaviour.delayMs;
      // Pump tells failure from success by a non-zero error, so a code of 0 would end this write
      // as a success.
      op.error = behaviour.code;
      break;
    case WriteBehaviour::Stall:
    default:
      op.dueAt = kNever;
      break;
  }
  operations_[overlapped] = op;
  platform::SetLastError(platform::kErrorIoPending);
  return false;
}

bool ScriptedSerial::Read(Handle port, void* buffer, uint32_t size, uint32_t* received,
                          platform::Overlapped* overlapped) {
  Pump();
  if (!PortUsable(port)) return false;
  if (!overlapped) {
    violations_.push_back("read without an overlapped record");
    platform::SetLastError(platform::kErrorInvalidParameter);
    return false;
  }
  if (auto busy = operations_.find(overlapped); busy != operations_.end() && !busy->second.done)
    violations_.push_back("read started on a record still in use");
  ++readsStarted_;
  readSizes_.push_back(size);
  Operation op;
  op.isRead = true;
  // The buffer must outlive the call, since Pump may fill it later, until the operation has ended.
  op.buffer = static_cast<unsigned char*>(buffer);
  op.size = size;
  op.startedAt = now_;
  op.event = overlapped->event;
  if (Event* e = FindEvent(op.event)) e->signalled = false;
  if (!input_.empty()) {
    CompleteReadFromInput(op);
    operations_[overlapped] = op;
    if (received) *received = op.count;
    return true;
  }
  operations_[overlapped] = op;
  platform::SetLastError(platform::kErrorIoPending);
  return false;
}

bool ScriptedSerial::GetOverlappedResult(Handle port, platform::Overlapped* overlapped, uint32_t* transferred,
                                         bool wait) {
  Pump();
  auto it = operations_.find(overlapped);
  if (it == operations_.end()) {
    violations_.push_back("GetOverlappedResult on a record without an operation");
    platform::SetLastError(platform::kErrorInvalidParameter);
    return false;
  }
  // The reference survives the Pump calls below because a std::map does not move its entries on
  // insertion.
  Operation& op = it->second;
  // A waiting call lets the fake clock run on until the operation has ended.
  while (wait && !op.done) {
    const uint64_t next = NextEventTime();
    if (next == kNever) {
      violations_.push_back("GetOverlappedResult waits for an operation that never ends");
      platform::SetLastError(platform::kErrorIoIncomplete);
      return false;
    }
    // Jumps straight to the next event, and by at least 1 ms so that the loop cannot stand still:
    // from 50, a next time of 80 gives 80, and one of 50 gives 51.
    now_ = std::max(now_ + (next <= now_ ? 1 : 0), next);
    Pump();
  }
  if (!op.done) {
    platform::SetLastError(platform::kErrorIoIncomplete);
    return false;
  }
  // Copied out because erasing the entry ends op. A result can be collected once; asking again
  // without a new operation is a violation.
  bool ok = op.ok;
  uint32_t error = op.error;
  if (transferred) *transferred = op.count;
  operations_.erase(it);
  if (!ok) platform::SetLastError(error);
  return ok;
}

// Pump comes first, so an operation due by now ends normally and the cancel reports "not found". A
// cancelled operation keeps its "aborted" result for GetOverlappedResult.
bool ScriptedSerial::CancelIo(Handle port, platform::Overlapped* overlapped) {
  Pump();
  ++cancels_;
  auto it = operations_.find(overlapped);
  if (it == operations_.end() || it->second.done) {
    platform::SetLastError(FindPort(port) ? platform::kErrorNotFound : platform::kErrorInvalidHandle);
    return false;
  }
  Complete(it->second, false, 0, platform::kErrorOperationAborted);
  return true;
}

size_t ScriptedSerial::OperationsInFlight() const {
  return static_cast<size_t>(
      std::count_if(operations_.begin(), operations_.end(), [](const auto& op) { return !op.second.done; }));
}

Handle ScriptedSerial::CreateEvent(bool manualReset, bool initiallySignalled) {
  // Failed creations count too, both for the index of FailCreateEvent and in EventsCreated.
  size_t index = eventsCreated_++;
  if (auto fail = failEvent_.find(index); fail != failEvent_.end()) {
    platform::SetLastError(fail->second);
    return nullptr;
  }
  Handle handle = NewHandle();
  events_[Key(handle)] = Event{manualReset, initiallySignalled, true};
  return handle;
}

bool ScriptedSerial::SetEvent(Handle event) {
  Event* e = FindEvent(event);
  if (!e || !e->open) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return false;
  }
  e->signalled = true;
  return true;
}

bool ScriptedSerial::ResetEvent(Handle event) {
  Event* e = FindEvent(event);
  if (!e || !e->open) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return false;
  }
  e->signalled = false;
  return true;
}

uint32_t ScriptedSerial::WaitForMultiple(uint32_t count, const Handle* events, uint32_t timeoutMs) {
  size_t index = waits_++;
  Pump();
  // A forced result leaves the clock and the events alone, so an auto-reset event stays signalled.
  if (auto forced = waitResults_.find(index); forced != waitResults_.end()) return forced->second;
  const uint64_t deadline = timeoutMs == platform::kInfinite ? kNever : now_ + timeoutMs;
  for (;;) {
    // The lowest signalled index wins, and an auto-reset event is cleared by the wait that returns
    // it.
    for (uint32_t i = 0; i < count; ++i) {
      Event* e = FindEvent(events[i]);
      if (!e || !e->open) {
        violations_.push_back("wait on a handle that is not an open event");
        platform::SetLastError(platform::kErrorInvalidHandle);
        return platform::kWaitFailed;
      }
      if (e->signalled) {
        if (!e->manualReset) e->signalled = false;
        return i;
      }
    }
    uint64_t next = NextEventTime();
    // An event due exactly at the deadline is still delivered: a 100 ms wait started at 0 sees
    // what happens at 100.
    if (next > deadline) {
      if (deadline == kNever) {
        violations_.push_back("endless wait with nothing to come");
        return platform::kWaitFailed;
      }
      now_ = deadline;
      ++waitTimeouts_;
      return platform::kWaitTimeout;
    }
    now_ = std::max(now_ + (next <= now_ ? 1 : 0), next);
    Pump();
  }
}

uint32_t ScriptedSerial::WaitForSingle(Handle event, uint32_t timeoutMs) {
  // Single waits share the index that SetWaitResult uses: after one of them, the next
  // WaitForMultiple has index 1.
  ++waits_;
  Pump();
  Event* e = FindEvent(event);
  if (!e || !e->open) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return platform::kWaitFailed;
  }
  if (e->signalled) {
    if (!e->manualReset) e->signalled = false;
    return 0;
  }
  now_ += timeoutMs == platform::kInfinite ? 0 : timeoutMs;
  ++waitTimeouts_;
  return platform::kWaitTimeout;
}

bool ScriptedSerial::CloseHandle(Handle handle) {
  Pump();
  if (Event* e = FindEvent(handle)) {
    if (!e->open) {
      violations_.push_back("event closed twice");
      platform::SetLastError(platform::kErrorInvalidHandle);
      return false;
    }
    // The entry stays in the map as closed, which lets a second close be told from an unknown
    // handle.
    e->open = false;
    e->signalled = false;
    return true;
  }
  if (Port* p = FindPort(handle)) {
    if (!p->open) {
      violations_.push_back("port closed twice");
      platform::SetLastError(platform::kErrorInvalidHandle);
      return false;
    }
    p->open = false;
    // Operations in flight on the port end with "aborted".
    for (auto& [record, op] : operations_) {
      if (!op.done) Complete(op, false, 0, platform::kErrorOperationAborted);
    }
    return true;
  }
  violations_.push_back("close of an unknown handle");
  platform::SetLastError(platform::kErrorInvalidHandle);
  return false;
}

void ScriptedSerial::Sleep(uint32_t milliseconds) {
  ++sleeps_;
  sleptMs_ += milliseconds;
  // The clock moves in one step, so an action due 10 ms into a 100 ms sleep runs when now()
  // already shows the end of the sleep.
  now_ += milliseconds;
  Pump();
}

uint32_t ScriptedSerial::HandleValue(Handle handle) { return static_cast<uint32_t>(Key(handle)); }

}  // namespace jex::test
