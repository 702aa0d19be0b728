// Start-up at library load: the lock and the catalogue.
#include "plugin/library_state.h"

#include <atomic>

#include "device/supported_devices.h"

namespace jex {

platform::Lock& DriverLock() {
  static platform::Lock lock;
  return lock;
}

void LibraryAttach() {
  static std::atomic<bool> attached{false};
  if (attached.exchange(true)) return;
  DriverLock();
  std::string path = SupportedDevicesPath();
  LoadSupportedDevices(path.c_str());
}

}  // namespace jex
