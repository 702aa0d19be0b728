#pragma once
// The cartridge and temperature questions asked before a capabilities answer.
#include <cstdint>

namespace jex {

constexpr char kCartridgeQueryCommand[] = "JEXv3/query=w";
constexpr char kTemperatureQueryCommand[] = "JEXv3/query=O";

// Sends `command` on a plain handle (closing the context's overlapped port
// around the exchange and reopening it afterwards) and reads the reply into
// the context's cartridge records. `output` and `capacity` are only checked.
int32_t AsyncQueryPrintInfoCommand(void** contextRef, const char16_t* output, uint32_t capacity,
                                   const char* command);

}  // namespace jex
