#pragma once
// The serial API's handles that a printer's context owns: its two stop events
// and its port. Each is closed through the serial API when its owner goes, on
// every path, so no exit has to remember them.
#include <atomic>

#include "platform/serial.h"

namespace jex {

// An event (or port) handle with a single owner.
// Neither null (a failed creation) nor the invalid handle: something to close.
inline bool IsValidHandle(platform::Handle handle) { return handle != nullptr && handle != platform::kInvalidHandle; }

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(platform::Handle handle) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  platform::Handle get() const { return handle_; }
  bool valid() const { return IsValidHandle(handle_); }
  // Closes the handle held, then holds `handle`.
  void reset(platform::Handle handle = platform::kInvalidHandle) {
    if (valid()) platform::Serial().CloseHandle(handle_);
    handle_ = handle;
  }
  // Gives the handle up without closing it.
  platform::Handle release() {
    platform::Handle handle = handle_;
    handle_ = platform::kInvalidHandle;
    return handle;
  }

 private:
  platform::Handle handle_ = platform::kInvalidHandle;
};

// The printer's port, which the upload and Query use and close on different
// threads: each reads and writes the handle whole, and whoever takes it out
// with exchange() is the one who closes it. A port still held when the owner
// goes is closed then.
class SharedPortHandle {
 public:
  SharedPortHandle() = default;
  ~SharedPortHandle() {
    platform::Handle handle = handle_.exchange(platform::kInvalidHandle);
    if (handle != nullptr && handle != platform::kInvalidHandle) platform::Serial().CloseHandle(handle);
  }
  SharedPortHandle(const SharedPortHandle&) = delete;
  SharedPortHandle& operator=(const SharedPortHandle&) = delete;

  platform::Handle load() const { return handle_.load(); }
  void store(platform::Handle handle) { handle_.store(handle); }
  platform::Handle exchange(platform::Handle handle) { return handle_.exchange(handle); }

 private:
  std::atomic<platform::Handle> handle_{platform::kInvalidHandle};
};

}  // namespace jex
