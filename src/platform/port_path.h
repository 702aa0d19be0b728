#pragma once
// The device path that opens a COM port of a given name.
#include <string>
#include <string_view>

namespace jex::platform {

// Windows: "\\.\" + name. Linux: "/dev/" + name ("ttyACM0" gives /dev/ttyACM0,
// "pts/3" gives /dev/pts/3); a name that begins with "/" is already a path.
std::u16string DevicePathOfPortName(std::u16string_view comPortName);

}  // namespace jex::platform
