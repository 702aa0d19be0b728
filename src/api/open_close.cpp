/*
 * Builds a printer context for the host and takes it down again. Opening runs in a fixed order:
 * context, stop events, port lookup, log settings, busy check and finally the port itself, with
 * the host's pointer written only after all of them succeed. Closing shuts the port, releases the
 * context and clears the host's pointer. The log switch is shared by the whole process, while the
 * events, the port handle and the verbose flag belong to one context.
 */
#include "api/open_close.h"

#include <memory>
#include <optional>
#include <string>

#include "base/diagnostic_log.h"
#include "device/port_discovery.h"
#include "device/serial_port.h"
#include "device/supported_devices.h"
#include "link/command_exchange.h"
#include "platform/error_codes.h"
#include "platform/serial.h"
#include "state/log_settings.h"
#include "state/print_context.h"

namespace jex {

namespace {

// Disconnect signals stopRequestEvent and waits for stopDoneEvent; a job
// resets stopDoneEvent for its upload and sets it again when the upload ends,
// so a Disconnect of an idle printer does not wait.
bool CreateStopEvents(PrintContext& context) {
  auto& serial = platform::Serial();
  context.stopDoneEvent.reset(serial.CreateEvent(true, true));
  context.stopRequestEvent.reset(serial.CreateEvent(true, false));
  return context.stopDoneEvent.valid() && context.stopRequestEvent.valid();
}

void SwitchLogOn(PrintContext& context) {
  // Settings found for the context win over the registry switch, which turns on the debug output
  // but opens no log file.
  std::optional<LogSettings> settings = ReadLogSettings(context);
  if (settings) {
    // The switch must be set before DebugPrint, which drops its line while debugging is off.
    debugEnabled.store(1);
    DebugPrint("InitializePrint enable debug\n");
    context.verboseLog = settings->verbose;
    OpenLogFile(settings->logPath.c_str());
  } else if (IsRegistryDebugSwitchOn()) {
    debugEnabled.store(1);
    DebugPrint("InitializePrint enable debug\n");
  }
}

}  // namespace

Result OpenPrinter(const char16_t* printerName, const char16_t* portName, int32_t number, void** context) {
  WriteLog("InitializePrint(%s, %s, %d)\n", printerName, portName, number);
  WriteLog("InitializePrint() SupportDevices Count = %d\n", static_cast<int32_t>(SupportedDevices().size()));
  // The arguments are checked after the first entry on purpose: the formatter prints a null name
  // as "(null)".
  if (!context || !printerName || !portName) return Result::ErrArg;

  // Owned here until it is handed out: on every way out before that, an
  // exception included, the context goes with its events and its port.
  std::unique_ptr<PrintContext> created(CreatePrintContext(printerName, portName));
  if (!created) return Result::ErrMem;
  if (!CreateStopEvents(*created)) return Result::ErrMem;

  // An empty printer name skips both the port lookup and the port opening; the busy check still
  // runs, and the context is handed out without an open port.
  const bool withPort = printerName[0] != 0;
  if (withPort && !GetCOMPort(created.get())) return Result::ErrArg;

  SwitchLogOn(*created);
  WriteLog("InitializePrint() Port(%s, %s)\n", portName, printerName);

  uint32_t errorCode = 0;
  // Only the answer 1 means free. With any other answer the error code decides: path-not-found
  // lets the opening go on, and every other code ends in ErrBusy, which the host sees as
  // E_NOINTERFACE.
  if (IsPrinterBusy(created.get(), &errorCode) != 1) {
    if (errorCode == platform::kErrorAccessDenied) {
      WriteLog("InitializePrint() Failed to acquire the COM port\n");
      return Result::ErrBusy;
    }
    WriteLog("InitializePrint() Printer is busy, errorCode = %d!\n", static_cast<int32_t>(errorCode));
    if (errorCode != platform::kErrorPathNotFound) return Result::ErrBusy;
  }

  if (withPort) {
    platform::Handle port = AcquirePort(created.get(), &errorCode, true);
    if (port == platform::kInvalidHandle) {
      WriteLog("InitializePrint() Failed to acquire the COM port\n");
      return Result::ErrBusy;
    }
    // From here the context holds the handle, and ClosePrinter finds it there to close it.
    created->portHandle.store(port);
  }

  *context = created.release();
  WriteLog("InitializePrint() OK\n");
  return Result::Ok;
}

Result ClosePrinter(const char16_t* text1, const char16_t* text2, int32_t number, void** context) {
  WriteLog("Cleanup(%s, %s, %d)\n", text1, text2, number);
  // With the pointer cleared below, a second Cleanup on the same variable ends here and still
  // answers Ok.
  if (!context || !*context) return Result::Ok;
  auto* printContext = static_cast<PrintContext*>(*context);
  // The port is closed first because its handle is stored in the context that is released next.
  if (printContext->portHandle.load() != platform::kInvalidHandle) {
    WriteLog("Cleanup() CloseHandle\n");
    ClosePortHandle(*printContext);
  }
  ReleasePrintContext(printContext);
  *context = nullptr;
  return Result::Ok;
}

}  // namespace jex
