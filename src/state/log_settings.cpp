// Reads the settings that decide whether a printer's diagnostic log runs.
#include "state/log_settings.h"

#include <memory>

#include "base/wide_text.h"
#include "platform/device_tree.h"
#include "platform/error_codes.h"
#include "platform/xml_reader.h"
#include "state/print_context.h"

namespace jex {

namespace {

constexpr char16_t kPrintKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print";

}  // namespace

bool IsRegistryDebugSwitchOn() {
  platform::RegistryKey key = platform::RegistryKey::Open(kPrintKey);
  if (!key.valid()) return false;
  char16_t value[130];
  return key.QueryText(u"jex3ddebuglog", value, sizeof value) == platform::kErrorSuccess;
}

std::optional<std::u16string> ReadLogSettings(const PrintContext& context) {
  std::unique_ptr<platform::XmlReader> reader = platform::XmlReader::Open(context.configPath.c_str());
  if (!reader) return std::nullopt;
  bool debugSeen = false;
  bool separatorUsed = false;
  std::u16string paths;
  while (reader->Read() == platform::XmlRead::Node) {
    if (reader->Type() != platform::XmlNodeType::Element) continue;
    std::u16string name = reader->QualifiedName();
    if (EqualsIgnoreCase(name, u"psk3dx:debug")) {
      // The node after the element (its text, usually) is passed over unseen.
      if (reader->Read() != platform::XmlRead::Node) break;
      debugSeen = true;
    } else if (EqualsIgnoreCase(name, u"psk3dx:log")) {
      if (reader->Read() != platform::XmlRead::Node) break;
      if (debugSeen) {
        if (!paths.empty()) {
          paths += u'\n';
          separatorUsed = true;
        }
        paths += reader->Value();
      }
    } else {
      debugSeen = false;
    }
  }
  if (separatorUsed) paths += u'\n';
  return paths;
}

}  // namespace jex
