#pragma once
// The per-printer record that InitializePrint hands to the host and every later
// call receives back. Everything a printer owns lives here, so that two printers
// in one host never share state; what it owns is released with it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/wide_text.h"
#include "platform/serial.h"
#include "state/firmware_error.h"
#include "state/serial_handle.h"

namespace jex {

struct SupportedDevice;
struct CartridgeInfo;

// The states of the current job, moved by the upload and by a cancel.
enum JobState : int32_t {
  JobIdle = 0,
  JobUploadStart = 1,
  JobSendingData = 2,
  JobSendFinish = 3,
  JobEnded = 4,
  JobCancelling = 5,
  JobAwaitingFinishReply = 6,
};

// The state number of a printer's status reply before it has sent one.
constexpr int32_t kStatusCodeAtStart = 10;

struct PrintContext {
  PrintContext();
  ~PrintContext();
  PrintContext(const PrintContext&) = delete;
  PrintContext& operator=(const PrintContext&) = delete;

  // Disconnect signals stopRequestEvent and waits for stopDoneEvent. Both are made
  // by InitializePrint: stopDoneEvent is manual-reset and stays signalled while no
  // upload runs, so a Disconnect of an idle printer returns at once.
  OwnedHandle stopDoneEvent;
  OwnedHandle stopRequestEvent;
  // Shared between the upload and Query on different threads; whoever closes the
  // port takes the handle out with exchange() so that only one closes it.
  SharedPortHandle portHandle;
  // Where the port is and what the printer is: filled by port discovery before
  // the context is handed out. Afterwards only the capabilities query's refresh
  // rewrites them, under portLock, and a reader on another thread (the status
  // and cancel exchanges, the upload) takes them with CurrentPortIdentity().
  uint32_t baudRate = 115200;
  PathText portPath;
  PathText printerName;
  PathText portName;
  PathText configPath;
  std::atomic<int32_t> jobNumber{0};
  std::atomic<int32_t> jobCompleted{0};
  const SupportedDevice* device = nullptr;
  std::atomic<int32_t> jobState{JobIdle};
  std::unique_ptr<CartridgeInfo> cartridge1;
  std::unique_ptr<CartridgeInfo> cartridge2;
  // Upload progress for hosts that show it: bytes of the job sent and in all.
  std::atomic<uint64_t> uploadBytesSent{0};
  std::atomic<uint64_t> uploadBytesTotal{0};
  // The state number of the last status reply that produced a message.
  std::atomic<int32_t> lastStatusCode{kStatusCodeAtStart};
  // The firmware's last error code of an upload; PrintFile empties it.
  FirmwareErrorText lastFirmwareError;
  // The configuration asks for the verbose log: every packet's bytes too.
  bool verboseLog = false;
  mutable std::mutex portLock;
};

// The fields port discovery fills, taken or replaced as a whole.
struct PortIdentity {
  PathText portPath;
  uint32_t baudRate = 115200;
  PathText configPath;
  const SupportedDevice* device = nullptr;
};
PortIdentity CurrentPortIdentity(const PrintContext& context);
void ReplacePortIdentity(PrintContext& context, const PortIdentity& identity);

// A new context with the two names copied in (each cut to 259 characters), or
// null when memory is exhausted.
PrintContext* CreatePrintContext(const char16_t* printerName, const char16_t* portName);
// Releases the context with everything it holds: the cartridge records, the
// stop events and a port that is still open.
void ReleasePrintContext(PrintContext* context);

}  // namespace jex
