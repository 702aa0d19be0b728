#pragma once
// Serial port, overlapped-style I/O and events. The operations have the shape of
// the Win32 calls they stand for (CreateFileW, Get/SetCommState,
// Get/SetCommTimeouts, ReadFile/WriteFile, GetOverlappedResult, CreateEventW,
// SetEvent, WaitForMultipleObjects, WaitForSingleObject, CloseHandle), so the
// win32 backend is a one-to-one mapping and the posix backend emulates them.
//
// Every call goes through the SerialApi object returned by Serial(); tests put a
// derived object in its place to inject faults (a short write, a hang-up, 997).
#include <cstdint>

#include "platform/error_codes.h"

namespace jex::platform {

// A port or an event. Only Serial()'s operations interpret it.
using Handle = void*;
inline Handle const kInvalidHandle = reinterpret_cast<Handle>(~static_cast<uintptr_t>(0));

// The line settings of a port, field for field those of the Win32 DCB.
struct LineSettings {
  uint32_t baudRate = 0;
  bool binary = false;            // fBinary
  bool parityCheck = false;       // fParity
  bool outxCtsFlow = false;       // fOutxCtsFlow
  bool outxDsrFlow = false;       // fOutxDsrFlow
  uint8_t dtrControl = 0;         // 0 disable, 1 enable, 2 handshake
  bool dsrSensitivity = false;    // fDsrSensitivity
  bool txContinueOnXoff = false;  // fTXContinueOnXoff
  bool outX = false;              // fOutX
  bool inX = false;               // fInX
  bool errorCharReplace = false;  // fErrorChar
  bool nullDiscard = false;       // fNull
  uint8_t rtsControl = 0;         // 0 disable, 1 enable, 2 handshake, 3 toggle
  bool abortOnError = false;      // fAbortOnError
  uint16_t xonLimit = 0;
  uint16_t xoffLimit = 0;
  uint8_t byteSize = 8;
  uint8_t parity = 0;             // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t stopBits = 0;           // 0 one, 1 one and a half, 2 two
  char xonChar = 0;
  char xoffChar = 0;
  char errorChar = 0;
  char eofChar = 0;
  char evtChar = 0;
};

enum : uint8_t { kDtrControlEnable = 1, kRtsControlEnable = 1 };

// The time-outs of a port in milliseconds, as in Win32 COMMTIMEOUTS. A read ends
// when the gap between two bytes exceeds readInterval (0: no gap limit), or when
// readTotalConstant + n * readTotalMultiplier have passed (both 0: no limit).
struct Timeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalMultiplier = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalMultiplier = 0;
  uint32_t writeTotalConstant = 0;
};

// An overlapped-I/O record: the event that is signalled when the operation ends,
// and the backend's bookkeeping of the operation in flight. Zero it before use
// and do not move or touch it while an operation is pending on it.
struct Overlapped {
  Handle event = nullptr;
  alignas(8) unsigned char state[96] = {};
};

// Results of WaitForMultiple and WaitForSingle besides the index of the event.
enum : uint32_t { kWaitTimeout = 258, kWaitFailed = 0xFFFFFFFFu, kInfinite = 0xFFFFFFFFu };

class SerialApi {
 public:
  virtual ~SerialApi() = default;

  // Opens the port at `path` for reading and writing, exclusively (a second open
  // of a held port fails with kErrorAccessDenied), existing devices only.
  // Failure: kInvalidHandle, with 2 (no such device), 3 (empty or invalid path),
  // 5 (held elsewhere) or another code in GetLastError().
  virtual Handle OpenPort(const char16_t* path, bool overlapped) = 0;

  virtual bool GetCommState(Handle port, LineSettings* settings) = 0;
  virtual bool SetCommState(Handle port, const LineSettings& settings) = 0;
  virtual bool GetCommTimeouts(Handle port, Timeouts* timeouts) = 0;
  virtual bool SetCommTimeouts(Handle port, const Timeouts& timeouts) = 0;

  // Without `overlapped`: blocks until all bytes are written (or the read ends
  // as the port's time-outs say) and stores the count. With `overlapped`: true
  // when the operation completed at once (its event is then signalled), false
  // with kErrorIoPending when it goes on in the background, false with another
  // code when it failed.
  virtual bool Write(Handle port, const void* data, uint32_t size, uint32_t* written,
                     Overlapped* overlapped) = 0;
  virtual bool Read(Handle port, void* buffer, uint32_t size, uint32_t* received,
                    Overlapped* overlapped) = 0;

  // The count of the overlapped operation on `overlapped`; with `wait` false,
  // fails with kErrorIoIncomplete while it still runs.
  virtual bool GetOverlappedResult(Handle port, Overlapped* overlapped, uint32_t* transferred,
                                   bool wait) = 0;
  // Asks the overlapped operation on `overlapped` to end early (CancelIoEx); it
  // then completes with kErrorOperationAborted, or with its own result when it
  // was ending anyway. Its record and buffer stay in use until
  // GetOverlappedResult has collected it. False when no such operation runs.
  virtual bool CancelIo(Handle port, Overlapped* overlapped) = 0;

  virtual Handle CreateEvent(bool manualReset, bool initiallySignalled) = 0;
  virtual bool SetEvent(Handle event) = 0;
  virtual bool ResetEvent(Handle event) = 0;
  // Waits for any of the events (auto-reset events are reset by the wait that
  // reports them). Answers the index, kWaitTimeout or kWaitFailed.
  virtual uint32_t WaitForMultiple(uint32_t count, const Handle* events, uint32_t timeoutMs) = 0;
  virtual uint32_t WaitForSingle(Handle event, uint32_t timeoutMs) = 0;

  // Closes a port or an event. A port closed while another thread waits on one
  // of its operations makes that operation fail; a closed handle stays invalid.
  virtual bool CloseHandle(Handle handle) = 0;

  virtual void Sleep(uint32_t milliseconds) = 0;
  // Milliseconds on a clock that only moves forward (GetTickCount64); the clock
  // of the waits and sleeps above, so a test's fake clock serves both.
  virtual uint64_t TickCount() = 0;

  // The value the log shows for a handle ("%08X").
  virtual uint32_t HandleValue(Handle handle) = 0;
};

// The backend's implementation, or the one installed for a test.
SerialApi& Serial();
// Installs `api` in place of the backend's (nullptr restores the backend's).
void SetSerialApiForTesting(SerialApi* api);
// The backend's own implementation, for test doubles that delegate to it.
SerialApi& NativeSerial();

}  // namespace jex::platform
