#pragma once
// The USB serial devices plugged in now, from sysfs: /sys/class/tty/<name>/device
// leads to the USB interface, whose parent USB device holds idVendor, idProduct
// and (often) serial.
#include <string>
#include <vector>

namespace jexprint {

struct UsbSerialDevice {
  std::string ttyName;    // "ttyACM0"
  std::string vendorId;   // "6b2e", lower-case hex
  std::string productId;  // "0a11"
  std::string serial;     // the USB serial number, may be empty
  std::string usbPath;    // the USB device's sysfs folder name ("1-1.2")
};

// `sysRoot` is "/sys" on a live system; tests pass a fixture tree. Devices
// sorted by tty name; no /sys gives an empty list.
std::vector<UsbSerialDevice> ScanUsbSerialDevices(const std::string& sysRoot);

}  // namespace jexprint
