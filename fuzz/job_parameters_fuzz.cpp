// The job parameters read from an arbitrary configuration text: the start-up
// block's extent, the bed width for each family of device, the prime lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/supported_devices.h"
#include "fuzz_support.h"
#include "gcode/job_parameters.h"

namespace {

const std::vector<std::u16string>& DeviceIds() {
  static const std::vector<std::u16string> ids = [] {
    jex::ClearSupportedDevicesForTesting();
    jex::LoadSupportedDevices(JEX_FUZZ_DATA_DIR "/MS3DPrint/SupportDevices.xml");
    std::vector<std::u16string> found{u"", u"VID_0000&PID_0000"};
    for (const jex::SupportedDevice* device : jex::SupportedDevices())
      found.emplace_back(jex::DeviceId(device));
    return found;
  }();
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view config(reinterpret_cast<const char*>(data), size);

  const int32_t skipLine = jex::getSkipLine(config);
  // Each counted line holds a whole command tag pair (the three blocks may
  // overlap, so a line can count thrice), and a missing material
  // block takes nothing away.
  JEX_FUZZ_CHECK(skipLine >= -2 && skipLine <= 3 * (static_cast<int64_t>(size / 33) + 1));

  for (const std::u16string& id : DeviceIds()) {
    const int32_t width = jex::getPrintBedWidth(config, id);
    (void)width;
  }

  std::vector<std::string> commands{"G1 X1 Y2"};  // what the caller had stays first
  const std::vector<jex::PrimeLineSegment> segments = jex::getPrimeLines(config, commands);
  JEX_FUZZ_CHECK(!commands.empty() && commands.front() == "G1 X1 Y2");
  JEX_FUZZ_CHECK(segments.size() == commands.size() / 2);
  for (size_t i = 1; i < commands.size(); ++i) JEX_FUZZ_CHECK(config.find(commands[i]) != std::string_view::npos);
  for (const jex::PrimeLineSegment& s : segments) {
    // Whole numbers that fit 32 bits.
    for (double v : {s.x0, s.y0, s.x1, s.y1})
      JEX_FUZZ_CHECK(v == static_cast<double>(static_cast<int32_t>(v)));
  }
  return 0;
}
