#pragma once
// The catalogue of supported printer models, read once at library load from
// MS3DPrint/SupportDevices.xml beside the host's executable.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jex {

struct SupportedDevice {
  std::optional<std::u16string> VIDPID;
  std::optional<std::u16string> Manufacturer;
  std::optional<std::u16string> Model;
  std::optional<std::u16string> HardwareID;
  std::optional<std::u16string> MachineType;
  std::optional<std::u16string> PrimeLine1;
  std::optional<std::u16string> PrimeLine2;
  int32_t BedAreaWidth = 0;
};

// The entries in file order; stable addresses (PrintContext::device points in).
const std::vector<const SupportedDevice*>& SupportedDevices();

void LoadSupportedDevices(const char* path);
// The host executable's directory as 8-bit text.
std::string GetProcessDirectory();
// The catalogue path: GetProcessDirectory() + "/MS3DPrint/SupportDevices.xml".
std::string SupportedDevicesPath();

bool IsEncodingDevice(std::u16string_view id);
bool IsProfessionalDevice(std::u16string_view id);
bool IsPlusSeriesDevice(std::u16string_view id);
bool IsSuperDevice(std::u16string_view id);
// The device's VIDPID, empty when the context has no device or no VIDPID.
std::u16string_view DeviceId(const SupportedDevice* device);

// The model's MachineType as 8-bit text, "FXX" when no entry matches (and for a
// matching entry without MachineType).
std::string getMachineType(std::u16string_view id);

// For tests: forget the catalogue so that LoadSupportedDevices reads again.
void ClearSupportedDevicesForTesting();

}  // namespace jex
