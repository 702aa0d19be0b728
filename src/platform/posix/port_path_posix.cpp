// COM port names as device paths below /dev.
#include "platform/port_path.h"

namespace jex::platform {

std::u16string DevicePathOfPortName(std::u16string_view comPortName) {
  if (!comPortName.empty() && comPortName.front() == u'/') return std::u16string(comPortName);
  std::u16string path = u"/dev/";
  path += comPortName;
  return path;
}

}  // namespace jex::platform
