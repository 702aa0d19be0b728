#pragma once
// The per-printer record that InitializePrint hands to the host and every later
// call receives back.
#include <atomic>
#include <cstdint>

#include "base/wide_text.h"
#include "platform/serial.h"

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

struct PrintContext {
  // Disconnect signals stopRequestEvent and waits for stopDoneEvent. Both are made
  // by InitializePrint: stopDoneEvent is manual-reset and stays signalled while no
  // upload runs, so a Disconnect of an idle printer returns at once.
  platform::Handle stopDoneEvent = platform::kInvalidHandle;
  platform::Handle stopRequestEvent = platform::kInvalidHandle;
  // Shared between the upload and Query on different threads; whoever closes the
  // port takes the handle out with exchange() so that only one closes it.
  std::atomic<platform::Handle> portHandle{platform::kInvalidHandle};
  uint32_t baudRate = 115200;
  PathText portPath;
  PathText printerName;
  PathText portName;
  PathText configPath;
  std::atomic<int32_t> jobNumber{0};
  std::atomic<int32_t> jobCompleted{0};
  const SupportedDevice* device = nullptr;
  std::atomic<int32_t> jobState{JobIdle};
  CartridgeInfo* cartridge1 = nullptr;
  CartridgeInfo* cartridge2 = nullptr;
  // Upload progress for hosts that show it: bytes of the job sent and in all.
  std::atomic<uint64_t> uploadBytesSent{0};
  std::atomic<uint64_t> uploadBytesTotal{0};
};

// A new context with the two names copied in (each cut to 259 characters), or
// null when memory is exhausted.
PrintContext* CreatePrintContext(const char16_t* printerName, const char16_t* portName);
// Releases the cartridge records and the context; the port must be closed first.
void ReleasePrintContext(PrintContext* context);

}  // namespace jex
