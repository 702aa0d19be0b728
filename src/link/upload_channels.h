#pragma once
// What one upload holds on the port while it runs: the two overlapped
// channels with their buffers, the channels' events, and the mark that an
// upload is running. Each releases what it holds however the upload ends.
#include <cstdint>
#include <memory>

#include "link/upload_packets.h"
#include "link/upload_transfer_error.h"
#include "platform/error_codes.h"
#include "platform/serial.h"
#include "state/serial_handle.h"

namespace jex {

// One direction of the port: its overlapped record (whose event is the
// channel's event), its buffer, and whether an operation is in flight.
struct OverlappedChannel {
  platform::Overlapped overlapped{};
  std::unique_ptr<unsigned char[]> buffer{new unsigned char[kChannelBufferBytes]()};
  uint32_t length = 0;       // write: bytes to send
  uint32_t transferred = 0;  // bytes moved by the last completed operation
  bool pending = false;
};

// One event of the transfer: auto-reset and signalled at the start, so the
// first turns do not wait. Closed when the transfer ends, however it ends.
class ChannelEvent {
 public:
  ChannelEvent() : handle_(platform::Serial().CreateEvent(false, true)) {
    if (!IsValidHandle(handle_)) {
      uint32_t code = platform::GetLastError();
      throw UploadTransferError(code ? code : platform::kErrorGenFailure, 0);
    }
  }
  ~ChannelEvent() { Close(); }
  ChannelEvent(const ChannelEvent&) = delete;
  ChannelEvent& operator=(const ChannelEvent&) = delete;

  platform::Handle handle() const { return handle_; }
  void Close() {
    if (IsValidHandle(handle_)) platform::Serial().CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  platform::Handle handle_;
};

// The read channel's event and the write channel's, in the order of the wait.
struct ChannelEvents {
  ChannelEvent read;
  ChannelEvent write;
  void Close() {
    read.Close();
    write.Close();
  }
};

// The read and the write channel of one upload on its port. The port's backend
// completes an operation into its channel's record and buffer whenever it
// ends, so no operation may outlive them: however the upload ends (its last
// turn, a failed port call, an exception), Settle cancels what is still in
// flight and waits for it to end before the channels go, and before the port
// is closed. The events must outlive the channels (the wait uses them).
class UploadChannels {
 public:
  UploadChannels(platform::Handle port, const ChannelEvents& events);
  ~UploadChannels() { Settle(); }
  UploadChannels(const UploadChannels&) = delete;
  UploadChannels& operator=(const UploadChannels&) = delete;

  // Cancels and collects the operations in flight; both channels are idle after it.
  void Settle() noexcept;

  OverlappedChannel read;
  OverlappedChannel write;

 private:
  platform::Handle port_;
};

// Keeps the context's stop-done event clear while the upload runs, so that a
// Disconnect waits for the upload to let go of the port.
class UploadRunning {
 public:
  explicit UploadRunning(platform::Handle stopDone) : stopDone_(stopDone) {
    if (IsValidHandle(stopDone_)) platform::Serial().ResetEvent(stopDone_);
  }
  ~UploadRunning() {
    if (IsValidHandle(stopDone_)) platform::Serial().SetEvent(stopDone_);
  }
  UploadRunning(const UploadRunning&) = delete;
  UploadRunning& operator=(const UploadRunning&) = delete;

 private:
  platform::Handle stopDone_;
};

}  // namespace jex
