#pragma once
// The text form of a fault, for the command line: KIND@EVENT[#PACKET][*TIMES][=TEXT]
//   KIND   reply | silence | hangup | garbage | longline
//   EVENT  any | status | cancel | cartridge | temperature | upload | packet | finish | unknown
//   TEXT   the reply or garbage bytes (escapes \n \r \t \\ \xHH), or the length of a long line
// For example "reply@packet#3=E5", "silence@packet#2", "longline@status=2000".
#include <optional>
#include <string>
#include <string_view>

#include "jexsim/settings.h"

namespace jex::sim {

std::optional<Fault> parseFault(std::string_view spec, std::string* error = nullptr);

// Replaces the escapes \n \r \t \\ \xHH by the bytes they stand for.
std::optional<std::string> unescape(std::string_view text);

}  // namespace jex::sim
