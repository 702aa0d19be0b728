// ReadAndMergeConfig on an arbitrary configuration file, for every kind of
// device, with cartridges from fuzzed replies and an answer buffer of fuzzed
// capacity: the answer stays inside its buffer and is terminated, and the
// cache holds its beginning.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/supported_devices.h"
#include "fuzz_support.h"
#include "query/capability_merge.h"
#include "query/cartridge_reply.h"
#include "query/temperature_reply.h"
#include "state/merged_config_cache.h"
#include "state/print_context.h"

namespace {

const std::vector<const jex::SupportedDevice*>& Devices() {
  static const std::vector<const jex::SupportedDevice*> devices = [] {
    jex::ClearSupportedDevicesForTesting();
    jex::LoadSupportedDevices(JEX_FUZZ_DATA_DIR "/MS3DPrint/SupportDevices.xml");
    std::vector<const jex::SupportedDevice*> found{nullptr};
    for (const jex::SupportedDevice* device : jex::SupportedDevices()) found.push_back(device);
    return found;
  }();
  return devices;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto& devices = Devices();
  jex::PrintContext context;
  context.device = devices[input.ConsumeIntegralInRange<size_t>(0, devices.size() - 1)];
  context.portPath.assign(u"/dev/ttyACM0");
  const uint32_t capacity = input.ConsumeIntegralInRange<uint32_t>(1, 8192);
  if (input.ConsumeBool()) {
    jex::ParseCartridgeReply(input.ConsumeRandomLengthString(24).c_str(), &context.cartridge1);
    jex::ParseTemperatureReply(input.ConsumeRandomLengthString(60).c_str(), &context.cartridge1);
  }
  if (input.ConsumeBool()) jex::ParseCartridgeReply(input.ConsumeRandomLengthString(24).c_str(), &context.cartridge2);

  static const std::string path = jex::fuzz::ScratchPath("merge.xml");
  JEX_FUZZ_CHECK(jex::fuzz::WriteWhole(path, input.ConsumeRemainingBytesAsString()));
  context.configPath.assign(jex::fuzz::Wide(path));

  // One element more than the capacity, to see that nothing is written past it.
  std::vector<char16_t> output(capacity + 1, u'\xAAAA');
  const int32_t merged = jex::ReadAndMergeConfig(&context, output.data(), capacity);
  JEX_FUZZ_CHECK(output[capacity] == u'\xAAAA');
  if (merged == 1) {
    size_t length = 0;
    while (length < capacity && output[length] != 0) ++length;
    JEX_FUZZ_CHECK(length < capacity);
    const jex::MergedConfig* cached = jex::FindMergedConfig(u"/dev/ttyACM0");
    JEX_FUZZ_CHECK(cached != nullptr && cached->text != nullptr);
    // The cache keeps the answer's first capacity / 2 characters, terminated.
    const size_t characters = capacity / 2;
    size_t kept = length < characters ? length : characters;
    if (kept == characters && characters > 0) --kept;
    JEX_FUZZ_CHECK(std::memcmp(cached->text.get(), output.data(), kept * sizeof(char16_t)) == 0);
    char16_t end;
    std::memcpy(&end, cached->text.get() + kept * sizeof(char16_t), sizeof end);
    JEX_FUZZ_CHECK(end == 0);
  } else {
    JEX_FUZZ_CHECK(merged == 0);
  }
  return 0;
}
