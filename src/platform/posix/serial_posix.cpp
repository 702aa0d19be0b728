// The serial services on Linux: a terminal device opened exclusively and put in
// raw mode, with the Win32 overlapped-I/O model emulated on non-blocking
// descriptors. The library starts no threads, so an overlapped operation moves
// on whenever a thread waits for its event or asks for its result: the waits
// poll the port's descriptor together with the events' descriptors.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/posix/errno_mapping.h"
#include "platform/posix/serial_posix_handles.h"
#include "platform/posix/serial_posix_line.h"
#include "platform/posix/serial_posix_signals.h"
#include "platform/posix/serial_posix_transfer.h"
#include "platform/serial.h"
#include "platform/system.h"

namespace jex::platform {

namespace {

using namespace posix_serial;

// The same limit as MAXIMUM_WAIT_OBJECTS on Windows; a larger count fails the wait before any
// handle is looked up.
constexpr uint32_t kMaxWaitObjects = 64;

// Lets a bool method set the error and return false in one statement.
bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// Ports and events live in one handle table, and its mutex guards them and their pending
// operations. Methods look a handle up under that lock, work on the object, and release the lock
// around a poll; after relocking they must check the state afresh, because another thread may have
// finished, cancelled or closed the operation.
class PosixSerial final : public SerialApi {
 public:
  Handle OpenPort(const char16_t* path, bool overlapped) override {
    size_t length = 0;
    while (path && path[length]) ++length;
    std::string narrow;
    // A device is named by an absolute path; anything else names no device.
    if (length == 0 || !WideToNarrow(path, length, &narrow) || narrow.empty() || narrow[0] != '/' ||
        narrow.find('\0') != std::string::npos) {
      SetLastError(kErrorPathNotFound);
      return kInvalidHandle;
    }
    // O_NOCTTY keeps the device from becoming the process's controlling terminal. O_NONBLOCK lets
    // the open return without waiting for a carrier, and keeps later reads and writes from
    // blocking while the table is locked.
    int fd = open(narrow.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      SetLastError(ErrorFromErrno(errno));
      return kInvalidHandle;
    }
    // TIOCEXCL alone does not stop a second open by root; the lock on the open
    // file does, for every process and every descriptor of this one.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // EWOULDBLOCK means that another open of the device holds the lock, which is reported as
      // access denied. The code is taken before close, which may change errno.
      uint32_t code = errno == EWOULDBLOCK ? kErrorAccessDenied : ErrorFromErrno(errno);
      close(fd);
      SetLastError(code);
      return kInvalidHandle;
    }
    (void)ioctl(fd, TIOCEXCL);
    // A freshly opened port starts with an empty receive buffer, as on Windows:
    // bytes left over from an earlier handle's exchange are not this one's.
    (void)tcflush(fd, TCIFLUSH);
    // Polled beside the port's descriptor, so that CloseHandle can wake a thread waiting on this
    // port.
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
      uint32_t code = ErrorFromErrno(errno);
      close(fd);
      SetLastError(code);
      return kInvalidHandle;
    }
    // The Port owns both descriptors from here on, so the failure path below has nothing to close
    // by hand.
    auto port = std::make_shared<Port>(fd, wake, overlapped);
    LineSettings fresh;
    uint32_t ignored = 0;
    // A failed read does not fail the open; kept then stays as the new Port had it.
    if (ReadLineSettings(fd, fresh, &fresh, &ignored)) port->kept = fresh;
    std::lock_guard<std::mutex> hold(table_.mutex);
    Handle handle = table_.Add(port);
    if (!handle) {
      SetLastError(kErrorNotEnoughMemory);
      return kInvalidHandle;
    }
    return handle;
  }

  bool GetCommState(Handle handle, LineSettings* settings) override {
    std::lock_guard<std::mutex> hold(table_.mutex);
    std::shared_ptr<Port> port = table_.FindPort(handle);
    if (!port) return Fail(kErrorInvalidHandle);
    if (!settings) return Fail(kErrorInvalidParameter);
    uint32_t error = 0;
    if (!ReadLineSettings(port->fd, port->kept, settings, &error)) return Fail(error);
    return true;
  }

  bool SetCommState(Handle handle, const LineSettings& settings) override {
    std::lock_guard<std::mutex> hold(table_.mutex);
    std::shared_ptr<Port> port = table_.FindPort(handle);
    if (!port) return Fail(kErrorInvalidHandle);
    uint32_t error = 0;
    if (!ApplyLineSettings(port->fd, settings, &error)) return Fail(error);
    // Updated only after the device took the settings, so a refused change leaves the former ones
    // for GetCommState to build on.
    port->kept = settings;
    return true;
  }

  bool GetCommTimeouts(Handle handle, Timeouts* timeouts) override {
    std::lock_guard<std::mutex> hold(table_.mutex);
    std::shared_ptr<Port> port = table_.FindPort(handle);
    if (!port) return Fail(kErrorInvalidHandle);
    if (!timeouts) return Fail(kErrorInvalidParameter);
    *timeouts = port->timeouts;
    return true;
  }

  bool SetCommTimeouts(Handle handle, const Timeouts& timeouts) override {
    std::lock_guard<std::mutex> hold(table_.mutex);
    std::shared_ptr<Port> port = table_.FindPort(handle);
    if (!port) return Fail(kErrorInvalidHandle);
    port->timeouts = timeouts;
    return true;
  }

  bool Write(Handle handle, const void* data, uint32_t size, uint32_t* written, Overlapped* overlapped) override {
    // Zeroed before any check, so a failing call and a pending one both report 0 bytes. A null
    // pointer is accepted when the size is 0.
    if (written) *written = 0;
    if (!data && size != 0) return Fail(kErrorInvalidParameter);
    return ReadOrWrite(handle, false, nullptr, data, size, written, overlapped);
  }

  bool Read(Handle handle, void* buffer, uint32_t size, uint32_t* received, Overlapped* overlapped) override {
    if (received) *received = 0;
    if (!buffer && size != 0) return Fail(kErrorInvalidParameter);
    return ReadOrWrite(handle, true, buffer, nullptr, size, received, overlapped);
  }

  // Each round reads the record, moves the port's operations on, and either returns or polls until
  // the descriptor, a close or the transfer's next deadline calls for another round. Without wait,
  // one round decides, and an unfinished operation gives kErrorIoIncomplete.
  bool GetOverlappedResult(Handle handle, Overlapped* overlapped, uint32_t* transferred, bool wait) override {
    if (transferred) *transferred = 0;
    if (!overlapped) return Fail(kErrorInvalidParameter);
    std::unique_lock<std::mutex> lock(table_.mutex);
    for (;;) {
      OverlappedState state = LoadState(*overlapped);
      if (state.phase != kPhasePending) {
        // A finished operation's result belongs to its record, whatever has
        // become of the port since (a close completes it with 995).
        if (transferred) *transferred = state.transferred;
        if (state.error != 0) return Fail(state.error);
        return true;
      }
      // Looked up again in each round, as the handle may have been closed while the lock was
      // released. The shared pointer keeps the descriptor open during the poll.
      std::shared_ptr<Port> port = table_.FindPort(handle);
      if (!port) return Fail(kErrorInvalidHandle);
      std::optional<PendingOp>* op = OpFor(*port, overlapped);
      if (!op) return Fail(kErrorInvalidParameter);
      Drive(*port, NowMicros());
      // Drive empties the slot of an operation it finishes, so op may not be dereferenced until
      // the record is known to be still pending.
      if (LoadState(*overlapped).phase != kPhasePending) continue;
      if (!wait) return Fail(kErrorIoIncomplete);
      std::vector<pollfd> fds{{port->fd, PollEvents((*op)->transfer), 0}, {port->wakeFd, POLLIN, 0}};
      // Taken before unlocking, because another thread may empty the slot during the poll.
      uint64_t deadline = NextDeadline((*op)->transfer);
      lock.unlock();
      PollUntil(fds, deadline);
      lock.lock();
    }
  }

  bool CancelIo(Handle handle, Overlapped* overlapped) override {
    std::lock_guard<std::mutex> hold(table_.mutex);
    std::shared_ptr<Port> port = table_.FindPort(handle);
    if (!port) return Fail(kErrorInvalidHandle);
    std::optional<PendingOp>* op = overlapped ? OpFor(*port, overlapped) : nullptr;
    if (!op) return Fail(kErrorNotFound);
    // What has moved stays moved; from here on the port never writes into the record.
    Drive(*port, NowMicros());
    // Drive may just have finished the operation; its slot is then empty and its true result
    // stands. Only one still pending is recorded as aborted.
    if (*op) Complete(**op, kErrorOperationAborted);
    op->reset();
    return true;
  }

  Handle CreateEvent(bool manualReset, bool initiallySignalled) override {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    auto event = std::make_shared<Event>(fd, manualReset);
    // No lock is needed yet: the event has no handle, so no other thread can reach it.
    if (initiallySignalled) Signal(*event);
    std::lock_guard<std::mutex> hold(table_.mutex);
    Handle handle = table_.Add(std::move(event));
    if (!handle) SetLastError(kErrorNotEnoughMemory);
    return handle;
  }

  bool SetEvent(Handle handle) override {
    std::lock_guard<std::mutex> hold(table_.mutex);
    std::shared_ptr<Event> event = table_.FindEvent(handle);
    if (!event) return Fail(kErrorInvalidHandle);
    Signal(*event);
    return true;
  }

  bool ResetEvent(Handle handle) override {
    std::lock_guard<std::mutex> hold(table_.mutex);
    std::shared_ptr<Event> event = table_.FindEvent(handle);
    if (!event) return Fail(kErrorInvalidHandle);
    Unsignal(*event);
    return true;
  }

  // Returns the index of the first signalled event in the array, kWaitTimeout or kWaitFailed. It
  // also does the I/O: pending operations that report to one of these events advance in this loop,
  // since no background thread would move them.
  uint32_t WaitForMultiple(uint32_t count, const Handle* handles, uint32_t timeoutMs) override {
    if (count == 0 || count > kMaxWaitObjects || !handles) {
      SetLastError(kErrorInvalidParameter);
      return kWaitFailed;
    }
    const bool timed = timeoutMs != kInfinite;
    // The cast comes before the multiplication, as 32 bits would overflow from 4,294,968 ms
    // upwards. An infinite wait carries 0, and timed keeps that from being compared with the
    // clock.
    const uint64_t deadline = timed ? NowMicros() + static_cast<uint64_t>(timeoutMs) * 1000u : 0;
    std::unique_lock<std::mutex> lock(table_.mutex);
    std::vector<std::shared_ptr<Event>> events;
    for (uint32_t i = 0; i < count; ++i) {
      // Holding the events keeps their descriptors valid during the poll, even if another thread
      // closes a handle meanwhile.
      events.push_back(table_.FindEvent(handles[i]));
      if (!events.back()) {
        SetLastError(kErrorInvalidHandle);
        return kWaitFailed;
      }
    }
    auto waited = [&](Handle event) {
      for (uint32_t i = 0; i < count; ++i)
        if (handles[i] == event) return true;
      return false;
    };
    for (;;) {
      uint64_t now = NowMicros();
      // The operations whose end one of these events reports move on here.
      std::vector<std::shared_ptr<Port>> ports;
      for (auto& port : table_.BusyPorts()) {
        // A port takes part only if its read or write reports to an event in the array; others are
        // left to whoever waits for them.
        if ((port->read && waited(port->read->event)) || (port->write && waited(port->write->event))) {
          Drive(*port, now);
          // Kept so that the port outlives a close during the poll.
          ports.push_back(std::move(port));
        }
      }
      for (uint32_t i = 0; i < count; ++i) {
        if (events[i]->signalled) {
          // An auto-reset event is consumed under the lock, so one signal releases one waiter.
          // Events further along keep theirs: with 1 and 3 signalled, this returns 1 and leaves 3
          // set.
          if (!events[i]->manualReset) Unsignal(*events[i]);
          return i;
        }
      }
      // Checked after the events, so a timeout of 0 still moves the I/O on once and reports an
      // event that is ready.
      if (timed && now >= deadline) return kWaitTimeout;
      std::vector<pollfd> fds;
      uint64_t wake = deadline;
      for (const auto& event : events) fds.push_back({event->fd, POLLIN, 0});
      for (const auto& port : ports) {
        for (const std::optional<PendingOp>* op : {&port->read, &port->write}) {
          // A port may have just one operation in progress, or one that reports to an event
          // outside the array; neither case adds an entry.
          if (!*op || !waited((*op)->event)) continue;
          fds.push_back({port->fd, PollEvents((*op)->transfer), 0});
          // A transfer's own deadline can come before the caller's, and the loop must wake then to
          // let Step act on it.
          wake = Earlier(wake, NextDeadline((*op)->transfer));
        }
        fds.push_back({port->wakeFd, POLLIN, 0});
      }
      lock.unlock();
      // What the poll found is not examined. The next round checks everything again, so an early
      // wake or a signal taken by another waiter just leads to one more poll.
      PollUntil(fds, wake);
      lock.lock();
    }
  }

  uint32_t WaitForSingle(Handle event, uint32_t timeoutMs) override { return WaitForMultiple(1, &event, timeoutMs); }

  bool CloseHandle(Handle handle) override {
    std::shared_ptr<Object> object;  // released after the lock, closing its descriptors
    std::lock_guard<std::mutex> hold(table_.mutex);
    // Once removed, the handle can no longer be found by other calls; threads already holding the
    // object keep it alive until they let go.
    object = table_.Remove(handle);
    if (!object) return Fail(kErrorInvalidHandle);
    if (object->kind == Object::Kind::Port) {
      auto& port = static_cast<Port&>(*object);
      // Tells a plain read or write, which has no slot to complete, to stop when it next gets the
      // lock.
      port.closed = true;
      for (std::optional<PendingOp>* op : {&port.read, &port.write}) {
        if (*op) Complete(**op, kErrorOperationAborted);
        op->reset();
      }
      // The port is free for the next open now, even while another thread
      // still holds the descriptor in a poll.
      (void)ioctl(port.fd, TIOCNXCL);
      (void)flock(port.fd, LOCK_UN);
      // An eventfd takes an 8-byte count and turns readable once it is above zero, which ends the
      // polls on this port.
      uint64_t one = 1;
      ssize_t ignored = write(port.wakeFd, &one, sizeof one);
      (void)ignored;
    }
    return true;
  }

  void Sleep(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  uint32_t HandleValue(Handle handle) override {
    // Keeps the low 32 bits: 0x100000004 would give 4.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
  }

  uint64_t TickCount() override { return NowMicros() / 1000u; }

 private:
  // A read or a write, plain or overlapped.
  bool ReadOrWrite(Handle handle, bool isRead, void* buffer, const void* data, uint32_t size, uint32_t* count,
                Overlapped* overlapped) {
    std::unique_lock<std::mutex> lock(table_.mutex);
    std::shared_ptr<Port> port = table_.FindPort(handle);
    if (!port) return Fail(kErrorInvalidHandle);
    // An overlapped port needs a record to report into; a plain port takes none.
    if (port->overlapped != (overlapped != nullptr)) return Fail(kErrorInvalidParameter);
    uint64_t now = NowMicros();
    // Only a read is told whether the port is plain; both kinds get the port's timeouts and the
    // start time.
    posix_serial::Transfer transfer = isRead ? StartRead(buffer, size, port->timeouts, !port->overlapped, now)
                                             : StartWrite(data, size, port->timeouts, now);
    if (!overlapped) {
      // A plain transfer lives on this stack and takes no slot, so Drive and CancelIo do not see
      // it. The loop steps it with the lock held and polls with the lock released.
      for (;;) {
        // Tested before Step, so a port closed during the poll is not read or written again,
        // although its descriptor is still open here.
        if (port->closed) return Fail(kErrorOperationAborted);
        Step(transfer, port->fd, NowMicros());
        if (transfer.finished) break;
        std::vector<pollfd> fds{{port->fd, PollEvents(transfer), 0}, {port->wakeFd, POLLIN, 0}};
        uint64_t deadline = NextDeadline(transfer);
        lock.unlock();
        PollUntil(fds, deadline);
        lock.lock();
      }
      // After an error the count stays at the 0 set by Read or Write, even if some bytes moved.
      if (transfer.error != 0) return Fail(transfer.error);
      if (count) *count = transfer.done;
      return true;
    }

    std::optional<PendingOp>& slot = isRead ? port->read : port->write;
    // One read and one write may be pending per port. A record still pending elsewhere is refused
    // too, since two operations would overwrite each other's result.
    if (slot || LoadState(*overlapped).phase == kPhasePending) return Fail(kErrorInvalidParameter);
    std::shared_ptr<Event> event;
    if (overlapped->event) {
      event = table_.FindEvent(overlapped->event);
      // Checked before the first Step, so a bad event handle moves no bytes.
      if (!event) return Fail(kErrorInvalidHandle);
      // As on Windows, starting the operation resets its event.
      Unsignal(*event);
    }
    Step(transfer, port->fd, now);
    if (transfer.finished) {
      if (transfer.error != 0) {
        // An operation that fails at once never becomes pending: the error goes back directly and
        // the event stays unsignalled.
        StoreState(*overlapped, kPhaseIdle, transfer.error, 0);
        return Fail(transfer.error);
      }
      // The result is stored before the event is signalled, so a woken waiter finds it complete.
      StoreState(*overlapped, kPhaseDone, 0, transfer.done);
      if (event) Signal(*event);
      if (count) *count = transfer.done;
      return true;
    }
    // The slot keeps the caller's own record and buffer, not copies. Both must stay valid until
    // the operation finishes, is cancelled or its port is closed.
    slot = PendingOp{transfer, overlapped, overlapped->event};
    StoreState(*overlapped, kPhasePending, 0, 0);
    // Returning false with this code means the operation has started, not that it failed.
    return Fail(kErrorIoPending);
  }

  // An operation is known by the address of its record. The slot itself is returned, so that the
  // caller can empty it.
  static std::optional<PendingOp>* OpFor(Port& port, const Overlapped* overlapped) {
    if (port.read && port.read->overlapped == overlapped) return &port.read;
    if (port.write && port.write->overlapped == overlapped) return &port.write;
    return nullptr;
  }

  // Records the result in the caller's record and signals the event.
  void Complete(PendingOp& op, uint32_t error) {
    // A failed or aborted operation reports 0 bytes: a read cancelled after 3 of 10 records the
    // error and 0.
    StoreState(*op.overlapped, kPhaseDone, error, error != 0 ? 0 : op.transfer.done);
    // Looked up by handle at this moment; if the event has been closed, the record is still
    // completed and nothing is signalled.
    if (std::shared_ptr<Event> event = table_.FindEvent(op.event)) Signal(*event);
  }

  // Moves the port's operations on as far as they go without waiting.
  void Drive(Port& port, uint64_t now) {
    for (std::optional<PendingOp>* op : {&port.read, &port.write}) {
      if (!*op) continue;
      Step((*op)->transfer, port.fd, now);
      if (!(*op)->transfer.finished) continue;
      // Complete reads the operation, so the slot is emptied only afterwards; that also frees it
      // for the next read or write.
      Complete(**op, (*op)->transfer.error);
      op->reset();
    }
  }

  HandleTable table_;
};

// Null selects the native implementation. The release store and acquire load make sure that a
// thread which sees the pointer also sees the object behind it fully built.
std::atomic<SerialApi*> installedApi{nullptr};

}  // namespace

SerialApi& NativeSerial() {
  // Never destroyed: handles may be closed from static destructors elsewhere.
  static SerialApi* native = new PosixSerial;
  return *native;
}

SerialApi& Serial() {
  SerialApi* installed = installedApi.load(std::memory_order_acquire);
  return installed ? *installed : NativeSerial();
}

// The object stays the caller's and is not deleted here. Handles belong to the implementation that
// made them, so switching while some are open sends them to the wrong table.
void SetSerialApiForTesting(SerialApi* api) { installedApi.store(api, std::memory_order_release); }

}  // namespace jex::platform
