// Temperature replies ({"nozzle":"...","bed":"..."}) from the firmware, applied
// to an empty slot and to a record made from a cartridge reply.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "query/cartridge_reply.h"
#include "query/temperature_reply.h"
#include "state/cartridge_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);

  std::unique_ptr<jex::CartridgeInfo> empty;
  jex::ParseTemperatureReply(reply.c_str(), &empty);
  JEX_FUZZ_CHECK(empty == nullptr);  // nothing is made up for a missing cartridge
  jex::ParseTemperatureReply(reply.c_str(), nullptr);

  std::unique_ptr<jex::CartridgeInfo> slot;
  jex::ParseCartridgeReply("w:1,XXA1B", &slot);
  JEX_FUZZ_CHECK(slot != nullptr);
  const int32_t bedBefore = slot->bedTemperature;
  jex::ParseTemperatureReply(reply.c_str(), &slot);
  JEX_FUZZ_CHECK(slot->preheatTemperature == slot->extruderTemperature);
  JEX_FUZZ_CHECK(slot->temperatureInfo.rfind("M104 S", 0) == 0);
  // The log text never carries more than the reply gave it.
  JEX_FUZZ_CHECK(slot->temperatureInfo.size() <= 3 * reply.size() + 40);
  if (reply.find("\"bed\":\"") == std::string::npos) JEX_FUZZ_CHECK(slot->bedTemperature == bedBefore);
  return 0;
}
