// Cartridge replies ("w:1,...") from the firmware: any bytes give a complete,
// terminated record, and the same reply always gives the same record; a whole
// reply fills only the records its lines name, one line at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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
  auto slot = std::make_unique<jex::CartridgeInfo>();  // an old record is replaced
  jex::ParseCartridgeReply(reply.c_str(), &slot);
  JEX_FUZZ_CHECK(slot != nullptr);
  JEX_FUZZ_CHECK(Terminated(slot->name) && Terminated(slot->materialType) && Terminated(slot->color));
  JEX_FUZZ_CHECK(slot->present <= 1);
  JEX_FUZZ_CHECK(slot->color[0] == '#');
  JEX_FUZZ_CHECK(!slot->temperatureInfo.empty());

  std::unique_ptr<jex::CartridgeInfo> again;
  jex::ParseCartridgeReply(reply.c_str(), &again);
  JEX_FUZZ_CHECK(again != nullptr);
  JEX_FUZZ_CHECK(std::strcmp(again->name, slot->name) == 0 && std::strcmp(again->color, slot->color) == 0 &&
                 again->digitHundreds == slot->digitHundreds && again->temperatureInfo == slot->temperatureInfo);

  // The whole reply, line by line, into the two records of a context: one
  // still empty, one left by an earlier reply.
  std::unique_ptr<jex::CartridgeInfo> first;
  auto second = std::make_unique<jex::CartridgeInfo>();
  std::strcpy(second->name, "earlier");
  std::strcpy(second->color, "#123456");
  const int lines = jex::ReadCartridgeReply(reply, &first, &second);
  JEX_FUZZ_CHECK(lines >= 0 && static_cast<size_t>(lines) * 4 <= reply.size());
  if (lines == 0) JEX_FUZZ_CHECK(first == nullptr && std::strcmp(second->name, "earlier") == 0);
  for (const auto* record : {first.get(), second.get()}) {
    if (!record) continue;
    JEX_FUZZ_CHECK(Terminated(record->name) && Terminated(record->materialType) && Terminated(record->color));
    JEX_FUZZ_CHECK(record->color[0] == '#');
  }
  return 0;
}
