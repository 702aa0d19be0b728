// Start-up at library load: the lock and the catalogue.
#include "api/library_attach.h"

#include <atomic>
#include <string>

#include "device/supported_devices.h"
#include "state/library_state.h"

namespace jex {

void LibraryAttach() {
  static std::atomic<bool> attached{false};
  if (attached.exchange(true)) return;
  DriverLock();
  std::string path = SupportedDevicesPath();
  LoadSupportedDevices(path.c_str());
}

}  // namespace jex
