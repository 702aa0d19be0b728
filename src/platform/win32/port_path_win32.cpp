// A COM port by its name in the Win32 device namespace, so that ports above
// COM9 open as well.
#include "platform/port_path.h"

namespace jex::platform {

std::u16string DevicePathOfPortName(std::u16string_view comPortName) {
  std::u16string path = u"\\\\.\\";
  path += comPortName;
  return path;
}

}  // namespace jex::platform
