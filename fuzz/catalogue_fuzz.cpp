// The catalogue reader on arbitrary files.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "device/supported_devices.h"

// Passes each input through a file, since the loader takes a path, then queries every device
// loaded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process id keeps parallel fuzzing processes off each other's file.
  static const std::string path = "/tmp/jex-catalogue-fuzz-" + std::to_string(getpid()) + ".xml";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // The list outlives a call, so the previous input's devices must go first.
  jex::ClearSupportedDevicesForTesting();
  jex::LoadSupportedDevices(path.c_str());
  for (const jex::SupportedDevice* device : jex::SupportedDevices()) {
    // A null VIDPID passes; 63 characters pass, 64 trap.
    if (device->VIDPID && device->VIDPID->size() > 63) __builtin_trap();
    (void)jex::IsEncodingDevice(jex::DeviceId(device));
    (void)jex::getMachineType(jex::DeviceId(device));
  }
  return 0;
}
