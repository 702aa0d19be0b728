#pragma once
// The lines the firmware answers with, before any fault changes them. Line ends
// are added when the reply is written.
#include <cstdint>
#include <string>
#include <vector>

#include "jexsim/settings.h"

namespace jex::sim {

using ReplyLines = std::vector<std::string>;

// "j:<state>,<fields>"
ReplyLines statusReply(int state, const std::string& fields);
// "w:1,<text>" and, for a second extruder, "w:2,<text>"
ReplyLines cartridgeReply(const std::vector<Cartridge>& cartridges);
// {"nozzle":"<nozzle>","bed":"<bed>"}
ReplyLines temperatureReply(const std::string& nozzle, const std::string& bed);
// The reply to the upload command, a packet of `length` bytes, or the finish
// command, as the model kind paces the transfer.
ReplyLines uploadReply(const Settings& settings, Event event, uint32_t index = 0, uint32_t length = 0);

}  // namespace jex::sim
