#pragma once
// What RunUploadTransfer throws when it cannot go on (an event that cannot be
// made, memory that cannot be had). The transfer's events are closed by then;
// the port is left open for Cleanup. PrintFile catches it and reports
// `lastResult`, the success flag of the transfer's last port call.
#include <cstdint>
#include <stdexcept>

namespace jex {

class UploadTransferError : public std::runtime_error {
 public:
  UploadTransferError(uint32_t errorCode, int32_t result)
      : std::runtime_error("upload transfer failed"), code(errorCode), lastResult(result) {}
  uint32_t code;       // the platform error code
  int32_t lastResult;  // nonzero when the last port call succeeded
};

}  // namespace jex
