// Cartridge replies ("w:1,...") from the firmware: any bytes give a complete,
// terminated record, and the same reply always gives the same record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "query/cartridge_reply.h"
#include "state/cartridge_info.h"

namespace {

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  jex::CartridgeInfo* slot = new jex::CartridgeInfo;  // an old record is replaced
  jex::ParseCartridgeReply(reply.c_str(), &slot);
  JEX_FUZZ_CHECK(slot != nullptr);
  JEX_FUZZ_CHECK(Terminated(slot->name) && Terminated(slot->materialType) && Terminated(slot->color));
  JEX_FUZZ_CHECK(slot->present <= 1);
  JEX_FUZZ_CHECK(slot->color[0] == '#');
  JEX_FUZZ_CHECK(!slot->temperatureInfo.empty());

  jex::CartridgeInfo* again = nullptr;
  jex::ParseCartridgeReply(reply.c_str(), &again);
  JEX_FUZZ_CHECK(again != nullptr);
  JEX_FUZZ_CHECK(std::strcmp(again->name, slot->name) == 0 && std::strcmp(again->color, slot->color) == 0 &&
                 again->digitHundreds == slot->digitHundreds && again->temperatureInfo == slot->temperatureInfo);
  delete again;
  delete slot;
  return 0;
}
