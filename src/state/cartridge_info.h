#pragma once
// What the printer reported for one extruder's filament cartridge.
#include <cstdint>
#include <string>

namespace jex {

struct CartridgeInfo {
  uint8_t present = 0;
  char name[32] = {};
  char materialType[32] = {};
  char color[12] = {};
  int32_t digitHundreds = 0;
  int32_t bedTemperature = 0;
  int32_t extruderTemperature = 0;
  int32_t preheatTemperature = 0;
  std::string temperatureInfo;
};

}  // namespace jex
