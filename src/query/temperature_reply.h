#pragma once
// Reads the printer's temperature reply ({"nozzle":"...","bed":"..."}).
#include <memory>

#include "state/cartridge_info.h"

namespace jex {

// Updates the temperatures and temperatureInfo of the record in `slot` (does
// nothing when the slot is empty).
void ParseTemperatureReply(const char* reply, std::unique_ptr<CartridgeInfo>* slot);

}  // namespace jex
