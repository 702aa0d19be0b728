#pragma once
// The path that opens a serial port named as the device installer names it
// ("COM7"): "\\.\COM7" on Windows, a device node on Linux.
#include <string>
#include <string_view>

namespace jex::platform {

std::u16string DevicePathOfPortName(std::u16string_view comPortName);

}  // namespace jex::platform
