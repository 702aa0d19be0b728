/*
 * Finds the serial ports that belong to USB devices by following each tty entry to its real device
 * folder and climbing from there to the folder with the USB ids. Entries that reach no such folder
 * are left out.
 */
#include "usb_serial_scan.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace jexprint {

namespace {

// A file that can't be read gives an empty string, so a device without a serial number is still
// listed.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::vector<UsbSerialDevice> ScanUsbSerialDevices(const std::string& sysRoot) {
  std::vector<UsbSerialDevice> devices;
  std::error_code ec;
  const fs::path ttyClass = fs::path(sysRoot) / "class" / "tty";
  // A missing tty folder gives an empty list; an error midway ends the scan but keeps the devices
  // found so far.
  for (fs::directory_iterator it(ttyClass, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code local;
    const fs::path deviceLink = it->path() / "device";
    if (!fs::exists(deviceLink, local)) continue;  // virtual terminals have no device
    // Walk up from the interface to the first folder that names a USB device.
    fs::path folder = fs::canonical(deviceLink, local);
    if (local) continue;
    // Checks at most four folders, the starting one included: from 1-2/1-2:1.0/ttyUSB0 the third
    // is 1-2. The first match ends the climb, because a hub further up has ids of its own.
    for (int depth = 0; depth < 4 && !folder.empty(); ++depth) {
      if (fs::exists(folder / "idVendor", local) && fs::exists(folder / "idProduct", local)) {
        UsbSerialDevice device;
        device.ttyName = it->path().filename().string();
        device.vendorId = ReadAttribute(folder / "idVendor");
        device.productId = ReadAttribute(folder / "idProduct");
        device.serial = ReadAttribute(folder / "serial");
        device.usbPath = folder.filename().string();
        std::transform(device.vendorId.begin(), device.vendorId.end(), device.vendorId.begin(), ::tolower);
        std::transform(device.productId.begin(), device.productId.end(), device.productId.begin(), ::tolower);
        devices.push_back(std::move(device));
        break;
      }
      if (folder == folder.parent_path()) break;
      folder = folder.parent_path();
    }
  }
  // Directory order is unspecified, so sorting keeps results stable; it compares text, putting
  // ttyUSB10 before ttyUSB2.
  std::sort(devices.begin(), devices.end(),
            [](const UsbSerialDevice& a, const UsbSerialDevice& b) { return a.ttyName < b.ttyName; });
  return devices;
}

}  // namespace jexprint
