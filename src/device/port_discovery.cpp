// The search of the device tree for a printer's port and configuration, driven
// by the catalogue, and the communication values of the configuration file.
#include "device/port_discovery.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/wide_text.h"
#include "device/supported_devices.h"
#include "platform/device_tree.h"
#include "platform/error_codes.h"
#include "platform/port_path.h"
#include "platform/system.h"
#include "platform/xml_reader.h"
#include "state/print_context.h"

namespace jex {

namespace {

using platform::RegistryKey;

constexpr uint32_t kDefaultBaudRate = 115200;
constexpr uint32_t kInstanceNameCapacity = 100;  // characters with the terminator
// Value limits in bytes, counted as UTF-16 with the terminator.
constexpr uint32_t kParentIdPrefixBytes = 260;
constexpr uint32_t kPrinterValueBytes = 260;  // the 3DPrinter key's ConfigurationXML and PortName
constexpr uint32_t kComPortNameBytes = 64;
constexpr uint32_t kInstanceConfigurationBytes = 520;

// A key path put together from parts, or nothing when it would not fit the
// 260-character buffer that holds key paths.
std::optional<std::u16string> KeyPath(std::initializer_list<std::u16string_view> parts) {
  std::u16string path;
  for (std::u16string_view part : parts) path += part;
  if (path.size() >= kPathCapacity) return std::nullopt;
  return path;
}

// A text value of at most `capacityBytes`; nothing when it is missing, larger
// than that, or not text.
std::optional<std::u16string> ReadText(const RegistryKey& key, const char16_t* name, uint32_t capacityBytes) {
  std::vector<char16_t> buffer(capacityBytes / sizeof(char16_t), u'\0');
  if (key.QueryText(name, buffer.data(), capacityBytes) != platform::kErrorSuccess) return std::nullopt;
  return std::u16string(buffer.data());
}

// The configuration path: the system directory, a separator and the relative
// name from the device tree (whose separators may be either kind). Nothing
// when the system directory is unknown or the result does not fit.
std::optional<std::u16string> JoinSystemDirectory(std::u16string_view relative) {
  std::u16string path = platform::GetSystemDirectory();
  if (path.empty()) return std::nullopt;
  const char16_t separator = platform::PathSeparator();
  path += separator;
  for (char16_t c : relative) path += (c == u'\\' || c == u'/') ? separator : c;
  if (path.size() >= kPathCapacity) return std::nullopt;
  return path;
}

enum class Outcome { Matched, NextInstance, StopListing };

// One USB instance of `device`: does it carry the 3DPrinter device with the
// host's port name, and does it complete the match?
Outcome ExamineInstance(PrintContext& context, const SupportedDevice& device, std::u16string_view vidpid,
                        std::u16string_view instance) {
  std::optional<std::u16string> usbPath =
      KeyPath({u"SYSTEM\\CurrentControlSet\\Enum\\USB\\", vidpid, u"\\", instance});
  if (!usbPath) return Outcome::StopListing;
  std::optional<std::u16string> parentIdPrefix;
  {
    RegistryKey usb = RegistryKey::Open(usbPath->c_str());
    if (!usb.valid()) return Outcome::StopListing;
    parentIdPrefix = ReadText(usb, u"ParentIdPrefix", kParentIdPrefixBytes);
  }
  if (!parentIdPrefix) return Outcome::StopListing;

  // An entry without a HardwareID has no 3DPrinter key to open.
  if (!device.HardwareID) return Outcome::NextInstance;
  std::optional<std::u16string> printerPath = KeyPath(
      {u"SYSTEM\\CurrentControlSet\\Enum\\3DPrinter\\", *device.HardwareID, u"\\", *parentIdPrefix,
       u"\\Device Parameters"});
  if (!printerPath) return Outcome::StopListing;
  std::optional<std::u16string> printerPortName;
  {
    RegistryKey printer = RegistryKey::Open(printerPath->c_str());
    if (!printer.valid()) return Outcome::NextInstance;
    std::optional<std::u16string> config = ReadText(printer, u"ConfigurationXML", kPrinterValueBytes);
    context.configPath.assign(config ? std::u16string_view(*config) : std::u16string_view());
    printerPortName = ReadText(printer, u"PortName", kPrinterValueBytes);
  }
  if (!printerPortName) return Outcome::StopListing;
  if (!EqualsIgnoreCase(*printerPortName, context.portName.view())) return Outcome::NextInstance;

  std::optional<std::u16string> parametersPath =
      KeyPath({u"SYSTEM\\CurrentControlSet\\Enum\\USB\\", vidpid, u"\\", instance, u"\\Device Parameters"});
  if (!parametersPath) return Outcome::StopListing;
  WriteLog("GetComPortFromRegistry() matched device: %s\n", *parametersPath);
  RegistryKey parameters = RegistryKey::Open(parametersPath->c_str());
  if (!parameters.valid()) return Outcome::StopListing;

  std::optional<std::u16string> comPortName = ReadText(parameters, u"PortName", kComPortNameBytes);
  if (!comPortName) return Outcome::NextInstance;
  std::u16string devicePath = platform::DevicePathOfPortName(*comPortName);
  if (devicePath.size() >= kPathCapacity) return Outcome::StopListing;
  context.portPath.assign(devicePath);

  if (context.configPath.empty()) {
    std::optional<std::u16string> config = ReadText(parameters, u"ConfigurationXML", kInstanceConfigurationBytes);
    if (!config) {
      WriteLog("GetComPortFromRegistry() Device entry missing ConfigurationXML parameter");
      return Outcome::StopListing;
    }
    context.configPath.assign(*config);
  }
  std::optional<std::u16string> configPath = JoinSystemDirectory(context.configPath.view());
  if (!configPath) return Outcome::StopListing;
  context.configPath.assign(*configPath);

  context.device = &device;
  WriteLog("GetComPortFromRegistry() matched completely PDC: '%s', COM Port:'%s'\n", context.configPath.c_str(),
           *comPortName);
  return Outcome::Matched;
}

// The instances of one catalogue entry in the tree's order, until one matches
// or a step stops the listing.
bool SearchEntry(PrintContext& context, const SupportedDevice& device) {
  if (!device.VIDPID) return false;
  std::optional<std::u16string> listPath = KeyPath({u"SYSTEM\\ControlSet001\\Enum\\USB\\", *device.VIDPID});
  if (!listPath) return false;
  RegistryKey instances = RegistryKey::Open(listPath->c_str());
  if (!instances.valid()) return false;
  char16_t instance[kInstanceNameCapacity];
  for (uint32_t index = 0;; ++index) {
    if (instances.EnumSubkey(index, instance, kInstanceNameCapacity) != platform::kErrorSuccess) return false;
    switch (ExamineInstance(context, device, *device.VIDPID, instance)) {
      case Outcome::Matched: return true;
      case Outcome::StopListing: return false;
      case Outcome::NextInstance: break;
    }
  }
}

// The leading decimal number of `text` after any blanks; 0 without digits. A
// number beyond 32 bits saturates, which no port accepts as a speed.
uint32_t LeadingNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

bool GetCOMPort(PrintContext* context) {
  if (!context) return false;
  context->baudRate = kDefaultBaudRate;
  if (GetComPortFromRegistry(context) != 0) return false;
  return ReadCommunicationValuesFromConfig(context) == 1;
}

uint32_t GetComPortFromRegistry(PrintContext* context) {
  if (!context) return platform::kErrorInvalidData;
  context->configPath.assign(u"");
  for (const SupportedDevice* device : SupportedDevices()) {
    if (device && SearchEntry(*context, *device)) return 0;
  }
  return platform::kErrorInvalidData;
}

int32_t ReadCommunicationValuesFromConfig(PrintContext* context) {
  if (!context) return 0;
  if (context->configPath.empty()) {
    WriteLog("ReadCommunicationValuesFromConfig() Invalid configuration\n");
    return 0;
  }
  std::unique_ptr<platform::XmlReader> reader = platform::XmlReader::Open(context->configPath.c_str());
  if (!reader) return 0;
  for (bool first = true;; first = false) {
    platform::XmlRead read = reader->Read();
    // A file that is not XML from its start is no configuration.
    if (read == platform::XmlRead::Error && first) return 0;
    if (read != platform::XmlRead::Node) break;
    if (reader->Type() != platform::XmlNodeType::Element) continue;
    const std::u16string name = reader->QualifiedName();
    const bool isPort = EqualsIgnoreCase(name, u"comport");
    const bool isBaudRate = EqualsIgnoreCase(name, u"baudrate");
    if (!isPort && !isBaudRate) continue;
    // <comport/> has no value; the node after it belongs to its parent.
    std::u16string value;
    if (!reader->IsEmptyElement()) {
      if (reader->Read() != platform::XmlRead::Node) break;
      value = reader->Value();
    }
    if (isPort) {
      if (!value.empty()) context->portPath.assign(platform::DevicePathOfPortName(value));
    } else {
      context->baudRate = LeadingNumber(value);
    }
  }
  return 1;
}

}  // namespace jex
