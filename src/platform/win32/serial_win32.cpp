// The serial port on the Win32 communications API, one call for each operation.
// Every failure copies the Win32 error into the platform error at once.
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/serial.h"
#include "platform/win32/windows_api.h"

namespace jex::platform {

namespace {

// StartOverlapped builds the Win32 record inside these bytes, so a smaller array would let the
// system write its status past the end.
static_assert(sizeof(OVERLAPPED) <= sizeof(Overlapped::state), "OVERLAPPED must fit in Overlapped::state");
// Both alignment checks are needed: this one places the whole struct, the next one places the
// array within it. With an alignment of 8, an offset of 8 passes and an offset of 4 does not.
static_assert(alignof(OVERLAPPED) <= alignof(Overlapped), "Overlapped::state must be aligned for OVERLAPPED");
static_assert(offsetof(Overlapped, state) % alignof(OVERLAPPED) == 0, "Overlapped::state must be aligned for OVERLAPPED");
// kInvalidHandle has the value of INVALID_HANDLE_VALUE, ((HANDLE)(LONG_PTR)-1),
// so a failed CreateFileW is passed on as it is.

// The OVERLAPPED record that lives inside the platform record.
OVERLAPPED* Win32Overlapped(Overlapped* overlapped) {
  // The bytes hold an OVERLAPPED only once StartOverlapped has built one there. std::launder is
  // what makes the pointer to the array usable as a pointer to that object.
  return std::launder(reinterpret_cast<OVERLAPPED*>(overlapped->state));
}

// A fresh OVERLAPPED for a new operation: zero offsets and status, the
// platform record's event.
OVERLAPPED* StartOverlapped(Overlapped* overlapped) {
  // This wipes the status of the previous operation, so a record must not be started again while
  // the system still has an operation pending on it.
  auto* record = new (overlapped->state) OVERLAPPED{};
  // Set after the construction, which has just zeroed hEvent along with the rest.
  record->hEvent = static_cast<HANDLE>(overlapped->event);
  return record;
}

// Takes over the DCB fields except its length and the reserved ones. FromLineSettings mirrors it,
// so a field added to one must be added to the other or a read-change-write loses it.
void ToLineSettings(const DCB& dcb, LineSettings* settings) {
  settings->baudRate = dcb.BaudRate;
  settings->binary = dcb.fBinary;
  settings->parityCheck = dcb.fParity;
  settings->outxCtsFlow = dcb.fOutxCtsFlow;
  settings->outxDsrFlow = dcb.fOutxDsrFlow;
  settings->dtrControl = static_cast<uint8_t>(dcb.fDtrControl);
  settings->dsrSensitivity = dcb.fDsrSensitivity;
  settings->txContinueOnXoff = dcb.fTXContinueOnXoff;
  settings->outX = dcb.fOutX;
  settings->inX = dcb.fInX;
  settings->errorCharReplace = dcb.fErrorChar;
  settings->nullDiscard = dcb.fNull;
  settings->rtsControl = static_cast<uint8_t>(dcb.fRtsControl);
  settings->abortOnError = dcb.fAbortOnError;
  settings->xonLimit = dcb.XonLim;
  settings->xoffLimit = dcb.XoffLim;
  settings->byteSize = dcb.ByteSize;
  settings->parity = dcb.Parity;
  settings->stopBits = dcb.StopBits;
  settings->xonChar = dcb.XonChar;
  settings->xoffChar = dcb.XoffChar;
  settings->errorChar = dcb.ErrorChar;
  settings->eofChar = dcb.EofChar;
  settings->evtChar = dcb.EvtChar;
}

void FromLineSettings(const LineSettings& settings, DCB* dcb) {
  dcb->BaudRate = settings.baudRate;
  dcb->fBinary = settings.binary;
  dcb->fParity = settings.parityCheck;
  dcb->fOutxCtsFlow = settings.outxCtsFlow;
  dcb->fOutxDsrFlow = settings.outxDsrFlow;
  // The DCB field is two bits wide. The mask makes the cut explicit: a value of 5 would be stored
  // as 1.
  dcb->fDtrControl = settings.dtrControl & 3u;
  dcb->fDsrSensitivity = settings.dsrSensitivity;
  dcb->fTXContinueOnXoff = settings.txContinueOnXoff;
  dcb->fOutX = settings.outX;
  dcb->fInX = settings.inX;
  dcb->fErrorChar = settings.errorCharReplace;
  dcb->fNull = settings.nullDiscard;
  dcb->fRtsControl = settings.rtsControl & 3u;
  dcb->fAbortOnError = settings.abortOnError;
  dcb->XonLim = settings.xonLimit;
  dcb->XoffLim = settings.xoffLimit;
  dcb->ByteSize = settings.byteSize;
  dcb->Parity = settings.parity;
  dcb->StopBits = settings.stopBits;
  dcb->XonChar = settings.xonChar;
  dcb->XoffChar = settings.xoffChar;
  dcb->ErrorChar = settings.errorChar;
  dcb->EofChar = settings.eofChar;
  dcb->EvtChar = settings.evtChar;
}

// Several methods bear the name of the Win32 function they call. The leading :: reaches the API;
// without it the name would find the member instead.
class Win32Serial final : public SerialApi {
 public:
  Handle OpenPort(const char16_t* path, bool overlapped) override {
    if (!path) {
      // No Win32 call has failed here, so the platform error is set by hand and the caller finds a
      // reason as after a failed open.
      SetLastError(kErrorPathNotFound);
      return kInvalidHandle;
    }
    // No sharing: while this handle is open, every other open of the port fails
    // with ERROR_ACCESS_DENIED.
    HANDLE port = CreateFileW(AsWide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) CaptureLastError();
    return port;
  }

  // On failure `settings` is left as it was, because the copy is made only after the driver has
  // answered.
  bool GetCommState(Handle port, LineSettings* settings) override {
    DCB dcb{};
    // The API expects the structure's size to be filled in before the call.
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port, &dcb)) return Failed();
    ToLineSettings(dcb, settings);
    return true;
  }

  bool SetCommState(Handle port, const LineSettings& settings) override {
    // The DCB's reserved fields are not part of LineSettings; they keep what the
    // driver reports.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ::GetCommState(port, &dcb);
    // The driver's answer has overwritten the whole record, so the length is set again before the
    // record goes back.
    dcb.DCBlength = sizeof dcb;
    FromLineSettings(settings, &dcb);
    if (!::SetCommState(port, &dcb)) return Failed();
    return true;
  }

  bool GetCommTimeouts(Handle port, Timeouts* timeouts) override {
    COMMTIMEOUTS t{};
    if (!::GetCommTimeouts(port, &t)) return Failed();
    timeouts->readInterval = t.ReadIntervalTimeout;
    timeouts->readTotalMultiplier = t.ReadTotalTimeoutMultiplier;
    timeouts->readTotalConstant = t.ReadTotalTimeoutConstant;
    timeouts->writeTotalMultiplier = t.WriteTotalTimeoutMultiplier;
    timeouts->writeTotalConstant = t.WriteTotalTimeoutConstant;
    return true;
  }

  bool SetCommTimeouts(Handle port, const Timeouts& timeouts) override {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = timeouts.readInterval;
    // The total limit of a read is multiplier times bytes asked plus constant, in milliseconds: 2
    // and 100 give a 50-byte read 200 ms.
    t.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    t.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    t.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    t.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    if (!::SetCommTimeouts(port, &t)) return Failed();
    return true;
  }

  // Without a record the call blocks and reports its count directly. With one, false may also mean
  // that the operation is still running: the platform error is then ERROR_IO_PENDING, and the
  // result is fetched later through GetOverlappedResult. Until then data and record must stay in
  // place.
  bool Write(Handle port, const void* data, uint32_t size, uint32_t* written, Overlapped* overlapped) override {
    DWORD count = 0;
    if (!overlapped) {
      BOOL ok = WriteFile(port, data, size, &count, nullptr);
      if (!ok) CaptureLastError();
      // Stored on failure too, so the caller learns of a partial transfer or gets 0.
      if (written) *written = count;
      return ok;
    }
    OVERLAPPED* record = StartOverlapped(overlapped);
    if (!WriteFile(port, data, size, nullptr, record)) return Failed();
    return Completed(port, record, written);
  }

  bool Read(Handle port, void* buffer, uint32_t size, uint32_t* received, Overlapped* overlapped) override {
    DWORD count = 0;
    if (!overlapped) {
      BOOL ok = ReadFile(port, buffer, size, &count, nullptr);
      if (!ok) CaptureLastError();
      // A read that runs into its timeout still succeeds with fewer bytes than asked, even 0, so
      // the count and not the result tells what arrived.
      if (received) *received = count;
      return ok;
    }
    OVERLAPPED* record = StartOverlapped(overlapped);
    // The direct count is null because it is unreliable for an overlapped read; Completed takes it
    // from the record.
    if (!ReadFile(port, buffer, size, nullptr, record)) return Failed();
    return Completed(port, record, received);
  }

  bool GetOverlappedResult(Handle port, Overlapped* overlapped, uint32_t* transferred, bool wait) override {
    DWORD count = 0;
    // With `wait` false, an operation still running yields false and ERROR_IO_INCOMPLETE.
    BOOL ok = ::GetOverlappedResult(port, Win32Overlapped(overlapped), &count, wait);
    if (!ok) CaptureLastError();
    if (transferred) *transferred = count;
    return ok;
  }

  // Cancels just the operation of this record. It is only a request: the record and its buffer
  // stay in use until the operation has completed, cancelled or not.
  bool CancelIo(Handle port, Overlapped* overlapped) override {
    return ::CancelIoEx(port, Win32Overlapped(overlapped)) || Failed();
  }

  Handle CreateEvent(bool manualReset, bool initiallySignalled) override {
    HANDLE event = CreateEventW(nullptr, manualReset, initiallySignalled, nullptr);
    // CreateEventW reports failure as null, unlike CreateFileW; turning it into kInvalidHandle
    // gives callers one value to test for both.
    if (!event) {
      CaptureLastError();
      return kInvalidHandle;
    }
    return event;
  }

  // Failed runs only when the API returns zero, so a success leaves the platform error alone.
  bool SetEvent(Handle event) override { return ::SetEvent(event) || Failed(); }
  bool ResetEvent(Handle event) override { return ::ResetEvent(event) || Failed(); }

  // Returns as soon as one event is signalled; if several are, the lowest index wins. Win32
  // accepts at most 64 handles.
  uint32_t WaitForMultiple(uint32_t count, const Handle* events, uint32_t timeoutMs) override {
    // The results are Win32's: WAIT_OBJECT_0 + index, WAIT_TIMEOUT, WAIT_FAILED.
    DWORD result = WaitForMultipleObjects(count, events, FALSE, timeoutMs);
    // A timeout is an ordinary result and leaves the platform error unchanged.
    if (result == WAIT_FAILED) CaptureLastError();
    return result;
  }

  uint32_t WaitForSingle(Handle event, uint32_t timeoutMs) override {
    DWORD result = WaitForSingleObject(event, timeoutMs);
    if (result == WAIT_FAILED) CaptureLastError();
    return result;
  }

  bool CloseHandle(Handle handle) override {
    // Both values are stopped here because Win32 reads -1 as the pseudo handle of the current
    // process.
    if (handle == kInvalidHandle || !handle) {
      SetLastError(kErrorInvalidHandle);
      return false;
    }
    return ::CloseHandle(handle) || Failed();
  }

  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

  uint32_t HandleValue(Handle handle) override {
    // Keeps the low 32 bits: 0x1A4 stays 0x1A4, and kInvalidHandle gives 0xFFFFFFFF.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
  }

  uint64_t TickCount() override { return GetTickCount64(); }

 private:
  // Must be the first call after the failing one, or another API call may replace the error.
  static bool Failed() {
    CaptureLastError();
    return false;
  }

  // An overlapped operation that finished at once: its count is in the record.
  static bool Completed(Handle port, OVERLAPPED* record, uint32_t* count) {
    DWORD moved = 0;
    // FALSE because the operation has already finished, so there is nothing to wait for.
    if (!::GetOverlappedResult(port, record, &moved, FALSE)) return Failed();
    if (count) *count = moved;
    return true;
  }
};

// Wait results and timeouts pass through unconverted, so these constants have to match exactly.
static_assert(static_cast<uint32_t>(WAIT_TIMEOUT) == kWaitTimeout, "wait results are Win32's");
static_assert(static_cast<uint32_t>(WAIT_FAILED) == kWaitFailed, "wait results are Win32's");
static_assert(static_cast<uint32_t>(INFINITE) == kInfinite, "kInfinite is Win32's INFINITE");
static_assert(DTR_CONTROL_ENABLE == kDtrControlEnable && RTS_CONTROL_ENABLE == kRtsControlEnable,
              "line control modes are Win32's");

// Null selects the native implementation. The pointer is not owned, so an installed object must
// outlive its use.
SerialApi* installedSerial = nullptr;

}  // namespace

// Made on first use and never destroyed, so handles closed by static objects
// at exit still find it.
SerialApi& NativeSerial() {
  static SerialApi* native = new Win32Serial;
  return *native;
}
// Looked up on each call, so a replacement acts from the next call on, and setting null brings the
// native one back.
SerialApi& Serial() { return installedSerial ? *installedSerial : NativeSerial(); }
void SetSerialApiForTesting(SerialApi* api) { installedSerial = api; }

}  // namespace jex::platform
