// The capability-merge builders on an arbitrary configuration template and a
// cartridge record, either made from fuzzed cartridge and temperature replies
// or with fuzzed raw fields (unterminated ones included).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "query/capability_merge.h"
#include "query/cartridge_reply.h"
#include "query/temperature_reply.h"
#include "state/cartridge_info.h"

namespace {

template <size_t N>
void FillRaw(FuzzedDataProvider& input, char (&field)[N]) {
  const std::string bytes = input.ConsumeBytesAsString(N);
  std::memset(field, 0, N);
  std::memcpy(field, bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::unique_ptr<jex::CartridgeInfo> cartridge;
  if (input.ConsumeBool()) {
    const std::string reply = input.ConsumeRandomLengthString(40);
    jex::ParseCartridgeReply(reply.c_str(), &cartridge);
    const std::string temperatures = input.ConsumeRandomLengthString(80);
    jex::ParseTemperatureReply(temperatures.c_str(), &cartridge);
  } else {
    cartridge = std::make_unique<jex::CartridgeInfo>();
    cartridge->present = input.ConsumeIntegral<uint8_t>();
    FillRaw(input, cartridge->name);
    FillRaw(input, cartridge->materialType);
    FillRaw(input, cartridge->color);
    cartridge->bedTemperature = input.ConsumeIntegral<int32_t>();
    cartridge->extruderTemperature = input.ConsumeIntegral<int32_t>();
  }
  JEX_FUZZ_CHECK(cartridge != nullptr);
  const int slot = input.ConsumeIntegralInRange<int>(0, 3);
  const std::string text = input.ConsumeRemainingBytesAsString();

  const std::string outputs[] = {
      jex::MergeMaterialSlot(text, *cartridge, slot),   jex::RemoveMaterialSlot(text, slot),
      jex::MergeTemperatures(text, *cartridge),         jex::MergeProfessionalMaterial(text, *cartridge),
      jex::MergeSuperMaterial(text, *cartridge),        jex::MergeNoCartridge(text),
  };
  // Without a tag there is nothing to merge: the text comes back unchanged.
  if (text.find("<psk") == std::string::npos) {
    for (const std::string& out : outputs) JEX_FUZZ_CHECK(out == text);
  }
  // Removing only ever takes text away.
  JEX_FUZZ_CHECK(outputs[1].size() <= text.size());
  JEX_FUZZ_CHECK(outputs[5].size() <= text.size());  // the placeholder it writes is shorter

  // The builders chained as the merge chains them.
  std::string merged = jex::MergeMaterialSlot(text, *cartridge, 1);
  merged = jex::RemoveMaterialSlot(merged, 2);
  merged = jex::MergeTemperatures(jex::MergeProfessionalMaterial(merged, *cartridge), *cartridge);
  (void)jex::MergeNoCartridge(jex::MergeSuperMaterial(merged, *cartridge));
  return 0;
}
