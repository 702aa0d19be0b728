// Opening a printer's port with the line settings its firmware expects.
#include "device/serial_port.h"

#include "base/diagnostic_log.h"
#include "state/print_context.h"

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

platform::Handle GiveUp(platform::SerialApi& serial, platform::Handle port) {
  serial.CloseHandle(port);
  return platform::kInvalidHandle;
}

}  // namespace

platform::Handle AcquirePort(PrintContext* context, uint32_t* errorCode, bool overlapped) {
  if (!context || context->baudRate < kLowestBaudRate) return platform::kInvalidHandle;
  platform::SerialApi& serial = platform::Serial();

  platform::Handle port = serial.OpenPort(context->portPath.c_str(), overlapped);
  if (port == platform::kInvalidHandle) {
    uint32_t code = platform::GetLastError();
    if (errorCode) *errorCode = code;
    WriteLog("AcquirePort() Could not open port '%s': %08X.\n", context->portPath.c_str(), code);
    return platform::kInvalidHandle;
  }

  platform::LineSettings line;
  (void)serial.GetCommState(port, &line);
  SetPrinterLine(line, context->baudRate);
  if (!serial.SetCommState(port, line)) {
    WriteLog("AcquirePort() Could not configure the serial port: %08X\n", platform::GetLastError());
    return GiveUp(serial, port);
  }

  platform::Timeouts timeouts;
  if (!serial.GetCommTimeouts(port, &timeouts)) {
    WriteLog("AcquirePort() Could not set the serial port timeouts: %08X\n", platform::GetLastError());
    return GiveUp(serial, port);
  }
  timeouts.readInterval = kReadIntervalMs;
  if (!serial.SetCommTimeouts(port, timeouts)) {
    WriteLog("AcquirePort() Could not set the serial port timeouts: %08X\n", platform::GetLastError());
    return GiveUp(serial, port);
  }

  WriteLog("AcquirePort() Acquired COM port '%s': %08X\n", context->portPath.c_str(), serial.HandleValue(port));
  return port;
}

bool ClosePortHandle(PrintContext& context) {
  platform::Handle port = context.portHandle.exchange(platform::kInvalidHandle);
  if (port == platform::kInvalidHandle) return false;
  platform::Serial().CloseHandle(port);
  return true;
}

}  // namespace jex
