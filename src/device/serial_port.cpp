// Opening a printer's port with the line settings its firmware expects.
#include "device/serial_port.h"

#include "base/diagnostic_log.h"
#include "state/print_context.h"
#include "state/serial_handle.h"

namespace jex {

namespace {

constexpr uint32_t kLowestBaudRate = 9600;
constexpr uint32_t kReadIntervalMs = 3;

// 8N1 at `baudRate`, DTR and RTS raised, no flow control; the XON/XOFF limits
// and characters and the special characters stay as the driver reported them.
void SetPrinterLine(platform::LineSettings& s, uint32_t baudRate) {
  s.baudRate = baudRate;
  s.byteSize = 8;
  s.parity = 0;
  s.stopBits = 0;
  s.binary = true;
  s.parityCheck = true;
  s.outxCtsFlow = false;
  s.outxDsrFlow = false;
  s.dtrControl = platform::kDtrControlEnable;
  s.dsrSensitivity = false;
  s.txContinueOnXoff = true;
  s.outX = false;
  s.inX = false;
  s.errorCharReplace = false;
  s.nullDiscard = false;
  s.rtsControl = platform::kRtsControlEnable;
  s.abortOnError = false;
}

}  // namespace

platform::Handle AcquirePort(PrintContext* context, uint32_t* errorCode, bool overlapped) {
  if (!context) return platform::kInvalidHandle;
  // Taken as a whole: the capabilities query may move the printer to another
  // port on another thread meanwhile.
  const PortIdentity identity = CurrentPortIdentity(*context);
  if (identity.baudRate < kLowestBaudRate) return platform::kInvalidHandle;
  platform::SerialApi& serial = platform::Serial();

  // Closed on every way out but the last, an exception included.
  OwnedHandle port(serial.OpenPort(identity.portPath.c_str(), overlapped));
  if (!port.valid()) {
    uint32_t code = platform::GetLastError();
    if (errorCode) *errorCode = code;
    WriteLog("AcquirePort() Could not open port '%s': %08X.\n", identity.portPath.c_str(), code);
    return platform::kInvalidHandle;
  }

  platform::LineSettings line;
  (void)serial.GetCommState(port.get(), &line);
  SetPrinterLine(line, identity.baudRate);
  if (!serial.SetCommState(port.get(), line)) {
    WriteLog("AcquirePort() Could not configure the serial port: %08X\n", platform::GetLastError());
    return platform::kInvalidHandle;
  }

  platform::Timeouts timeouts;
  if (!serial.GetCommTimeouts(port.get(), &timeouts)) {
    WriteLog("AcquirePort() Could not set the serial port timeouts: %08X\n", platform::GetLastError());
    return platform::kInvalidHandle;
  }
  timeouts.readInterval = kReadIntervalMs;
  if (!serial.SetCommTimeouts(port.get(), timeouts)) {
    WriteLog("AcquirePort() Could not set the serial port timeouts: %08X\n", platform::GetLastError());
    return platform::kInvalidHandle;
  }

  WriteLog("AcquirePort() Acquired COM port '%s': %08X\n", identity.portPath.c_str(),
           serial.HandleValue(port.get()));
  return port.release();
}

bool ClosePortHandle(PrintContext& context) {
  platform::Handle port = context.portHandle.exchange(platform::kInvalidHandle);
  if (port == platform::kInvalidHandle) return false;
  platform::Serial().CloseHandle(port);
  return true;
}

}  // namespace jex
