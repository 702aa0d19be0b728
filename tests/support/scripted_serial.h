#pragma once
// A printer on a scripted port: a SerialApi that records every write, feeds
// reply bytes that a test schedules (in pieces, after silences, with read
// errors or a hang-up), and runs on a clock of its own, so that waits and
// sleeps advance fake time instead of real time. Installed for its lifetime
// with SetSerialApiForTesting. One thread at a time may call it.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace jex::test {

class ScriptedSerial : public platform::SerialApi {
 public:
  // How one write behaves.
  struct WriteBehaviour {
    enum Kind {
      AtOnce,   // completes inside Write
      Pending,  // 997; completes `delayMs` later
      Stall,    // 997; never completes
      Fail,     // fails inside Write with `code`
      Short,    // completes at once with `shortBy` bytes fewer
      FailLater,  // 997; completes `delayMs` later with `code`
    };
    Kind kind = AtOnce;
    uint32_t delayMs = 0;
    uint32_t code = 0;
    uint32_t shortBy = 0;
  };

  ScriptedSerial();
  ~ScriptedSerial() override;
  ScriptedSerial(const ScriptedSerial&) = delete;
  ScriptedSerial& operator=(const ScriptedSerial&) = delete;

  // --- the printer's side -------------------------------------------------
  // `bytes` arrive at the port `afterMs` from now (all at once; reads then take
  // them 3 or however many bytes at a time).
  void Send(const std::string& bytes, uint32_t afterMs = 0);
  // The pending read fails with `code` `afterMs` from now.
  void FailRead(uint32_t code, uint32_t afterMs = 0);
  // The printer goes away `afterMs` from now: pending operations fail with 109
  // (broken pipe), and so does every operation started after.
  void HangUp(uint32_t afterMs = 0);
  // Runs `action` on the fake clock `afterMs` from now (for example a cancel).
  void At(uint32_t afterMs, std::function<void()> action);
  // Called with the bytes of every write as it starts (the printer's responder).
  std::function<void(const std::string& bytes)> onWrite;

  // The behaviour of the write with this index (0 = the first), and of all
  // writes without one of their own.
  void SetWrite(size_t index, WriteBehaviour behaviour) { writeBehaviours_[index] = behaviour; }
  WriteBehaviour defaultWrite;
  // A pending read ends with 0 bytes after this long without input, as a port
  // with total read time-outs does (0: it waits for input forever).
  uint32_t emptyReadAfterMs = 0;
  // The result the wait with this index (0 = the first) gives, whatever the
  // events say.
  void SetWaitResult(size_t index, uint32_t result) { waitResults_[index] = result; }
  // Event creation with this index (0 = the first) fails with `code`.
  void FailCreateEvent(size_t index, uint32_t code) { failEvent_[index] = code; }

  // --- what the code under test did ---------------------------------------
  const std::vector<std::string>& writes() const { return writes_; }
  uint64_t now() const { return now_; }
  size_t sleeps() const { return sleeps_; }
  uint64_t sleptMs() const { return sleptMs_; }
  size_t waits() const { return waits_; }
  size_t waitTimeouts() const { return waitTimeouts_; }
  size_t readsStarted() const { return readsStarted_; }
  std::vector<uint32_t> readSizes() const { return readSizes_; }
  // Reads and writes started and not yet completed.
  size_t OperationsInFlight() const;
  size_t cancels() const { return cancels_; }
  // Misuse of the interface: an operation started on a record still in use,
  // a GetOverlappedResult that would wait for ever, a handle closed twice or
  // unknown.
  const std::vector<std::string>& violations() const { return violations_; }
  // The handle a test gives the code under test as its open port.
  platform::Handle OpenTestPort();
  bool IsOpen(platform::Handle handle) const;
  size_t OpenEvents() const;
  size_t EventsCreated() const { return eventsCreated_; }
  bool IsSignalled(platform::Handle event) const;

  // --- SerialApi ------------------------------------------------------------
  platform::Handle OpenPort(const char16_t* path, bool overlapped) override;
  bool GetCommState(platform::Handle port, platform::LineSettings* settings) override;
  bool SetCommState(platform::Handle port, const platform::LineSettings& settings) override;
  bool GetCommTimeouts(platform::Handle port, platform::Timeouts* timeouts) override;
  bool SetCommTimeouts(platform::Handle port, const platform::Timeouts& timeouts) override;
  bool Write(platform::Handle port, const void* data, uint32_t size, uint32_t* written,
             platform::Overlapped* overlapped) override;
  bool Read(platform::Handle port, void* buffer, uint32_t size, uint32_t* received,
            platform::Overlapped* overlapped) override;
  bool GetOverlappedResult(platform::Handle port, platform::Overlapped* overlapped, uint32_t* transferred,
                           bool wait) override;
  bool CancelIo(platform::Handle port, platform::Overlapped* overlapped) override;
  platform::Handle CreateEvent(bool manualReset, bool initiallySignalled) override;
  bool SetEvent(platform::Handle event) override;
  bool ResetEvent(platform::Handle event) override;
  uint32_t WaitForMultiple(uint32_t count, const platform::Handle* events, uint32_t timeoutMs) override;
  uint32_t WaitForSingle(platform::Handle event, uint32_t timeoutMs) override;
  bool CloseHandle(platform::Handle handle) override;
  void Sleep(uint32_t milliseconds) override;
  uint32_t HandleValue(platform::Handle handle) override;
  uint64_t TickCount() override { return now_; }

 private:
  struct Event {
    bool manualReset = false;
    bool signalled = false;
    bool open = true;
  };
  struct Port {
    bool open = true;
  };
  // An overlapped operation, by its record.
  struct Operation {
    bool done = false;
    bool ok = true;
    uint32_t count = 0;
    uint32_t error = 0;
    bool isRead = false;
    // read: where the bytes go; write: when it completes (UINT64_MAX: never)
    unsigned char* buffer = nullptr;
    uint32_t size = 0;
    uint64_t dueAt = 0;
    uint64_t startedAt = 0;
    platform::Handle event = nullptr;
  };
  struct Arrival {
    enum Kind { Bytes, ReadError, HangUp, Action } kind = Bytes;
    uint64_t dueAt = 0;
    uint64_t order = 0;
    std::string bytes;
    uint32_t code = 0;
    std::function<void()> action;
  };

  platform::Handle NewHandle();
  Event* FindEvent(platform::Handle handle);
  const Event* FindEvent(platform::Handle handle) const;
  Port* FindPort(platform::Handle handle);
  bool PortUsable(platform::Handle port);
  void Schedule(Arrival arrival, uint32_t afterMs);
  // Delivers everything due by now: arrivals, write completions, empty reads.
  void Pump();
  void Complete(Operation& op, bool ok, uint32_t count, uint32_t error);
  void CompleteReadFromInput(Operation& op);
  // The earliest time after now at which something will happen, or UINT64_MAX.
  uint64_t NextEventTime() const;
  void Signal(platform::Handle event);

  std::map<uintptr_t, Event> events_;
  std::map<uintptr_t, Port> ports_;
  std::map<platform::Overlapped*, Operation> operations_;
  std::vector<Arrival> arrivals_;
  std::string input_;
  bool hungUp_ = false;
  uintptr_t nextHandle_ = 0x100;
  uint64_t nextOrder_ = 0;
  uint64_t now_ = 0;

  std::map<size_t, WriteBehaviour> writeBehaviours_;
  std::map<size_t, uint32_t> waitResults_;
  std::map<size_t, uint32_t> failEvent_;
  std::vector<std::string> writes_;
  size_t writeCalls_ = 0;
  size_t sleeps_ = 0;
  uint64_t sleptMs_ = 0;
  size_t waits_ = 0;
  size_t waitTimeouts_ = 0;
  size_t readsStarted_ = 0;
  size_t cancels_ = 0;
  size_t eventsCreated_ = 0;
  std::vector<uint32_t> readSizes_;
  std::vector<std::string> violations_;
};

}  // namespace jex::test
