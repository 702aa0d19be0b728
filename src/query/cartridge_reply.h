#pragma once
// Reads the printer's cartridge reply ("w:...") into cartridge records.
#include <memory>
#include <string_view>

#include "state/cartridge_info.h"

namespace jex {

// Called after a line of a cartridge reply has replaced the record of the
// extruder it names (1 or 2); `record` is null when no memory was left for it.
using CartridgeLineRead = void (*)(int extruder, const CartridgeInfo* record);

// Reads every line of `reply` that begins with "w:1," or "w:2," (ASCII letter
// case ignored) into the record of the extruder it names, in the order of the
// lines; other lines are skipped. A line ends at LF, CR or CR LF; a zero byte
// ends the reply. The number of lines read: 0 leaves both records as they were.
int ReadCartridgeReply(std::string_view reply, std::unique_ptr<CartridgeInfo>* cartridge1,
                       std::unique_ptr<CartridgeInfo>* cartridge2, CartridgeLineRead lineRead = nullptr);

// Replaces the record in `slot` (cartridge1 or cartridge2 of a context) by one
// made from `reply`, one line with its prefix. The cartridge text ends where
// the reply does, at its first zero byte.
void ParseCartridgeReply(std::string_view reply, std::unique_ptr<CartridgeInfo>* slot);
void ParseCartridgeReply(const char* reply, std::unique_ptr<CartridgeInfo>* slot);

}  // namespace jex
