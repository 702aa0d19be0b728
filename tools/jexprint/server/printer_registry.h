#pragma once
// The printers a server serves: every printer registered in the device tree,
// each with the URL segment it is served under.
#include <string>
#include <vector>

#include "settings_paths.h"

namespace jexprint::server {

struct ServedPrinter {
  std::string id;        // the URL segment under /printers/
  std::string portName;  // what InitializePrint takes
  std::string model;     // the catalogue's model name
  std::string device;    // the serial device ("/dev/ttyACM0"), as registered
  int baudRate = 115200; // the configuration's <baudrate>, else the default
  bool professional = false;  // reports its temperatures
  int extruders = 1;
};

// Empty `error` and the printers (possibly none), or the reason the device
// tree or the catalogue cannot be read.
std::vector<ServedPrinter> FindServedPrinters(const SettingsPaths& paths, std::string& error);

}  // namespace jexprint::server
