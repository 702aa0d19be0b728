#pragma once
// Finds a printer's catalogue entry, port path and configuration file in the
// device tree, by the port name the host gave, and applies the configuration's
// communication values.
#include <cstdint>

namespace jex {

struct PrintContext;

// Sets baudRate to 115200, searches the device tree, then reads the
// configuration's communication values. True when both succeeded.
bool GetCOMPort(PrintContext* context);
// 0 when a catalogue entry matched completely (device, portPath, configPath
// set), 13 otherwise.
uint32_t GetComPortFromRegistry(PrintContext* context);
// 1 when the configuration file was opened and read (comport and baudrate
// applied, the last occurrence winning), 0 otherwise.
int32_t ReadCommunicationValuesFromConfig(PrintContext* context);

}  // namespace jex
