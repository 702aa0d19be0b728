#pragma once
// Reads the printer's cartridge reply ("w:...") into a cartridge record.
#include "state/cartridge_info.h"

namespace jex {

// Replaces the record in `slot` (cartridge1 or cartridge2 of a context) by one
// made from `reply`.
void ParseCartridgeReply(const char* reply, CartridgeInfo** slot);

}  // namespace jex
