#include "link/upload_channels.h"

namespace jex {

namespace {

void SettleChannel(platform::Handle port, OverlappedChannel& channel) {
  if (!channel.pending) return;
  platform::SerialApi& serial = platform::Serial();
  // A cancel fails when the operation has just ended, or when the port has been
  // closed meanwhile (which ends it too); the waiting collect below covers both.
  serial.CancelIo(port, &channel.overlapped);
  uint32_t moved = 0;
  serial.GetOverlappedResult(port, &channel.overlapped, &moved, true);
  channel.pending = false;
  channel.transferred = 0;
}

}  // namespace

UploadChannels::UploadChannels(platform::Handle port, const ChannelEvents& events) : port_(port) {
  read.overlapped.event = events.read.handle();
  write.overlapped.event = events.write.handle();
}

void UploadChannels::Settle() noexcept {
  // The error of the call that ended the upload is what the caller reports.
  const uint32_t error = platform::GetLastError();
  try {
    SettleChannel(port_, read);
    SettleChannel(port_, write);
  } catch (...) {
    // Only a wait that cannot get memory can throw here; the operation it was
    // collecting has been cancelled, and a destructor must not throw on.
  }
  platform::SetLastError(error);
}

}  // namespace jex
