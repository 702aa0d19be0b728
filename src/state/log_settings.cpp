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

// "verbose" in any case, with blanks or line ends around it.
bool IsVerboseLevel(std::u16string_view text) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return EqualsIgnoreCase(text, u"verbose");
}

}  // namespace

bool IsRegistryDebugSwitchOn() {
  platform::RegistryKey key = platform::RegistryKey::Open(kPrintKey);
  if (!key.valid()) return false;
  char16_t value[130];
  return key.QueryText(u"jex3ddebuglog", value, sizeof value) == platform::kErrorSuccess;
}

std::optional<LogSettings> ReadLogSettings(const PrintContext& context) {
  std::unique_ptr<platform::XmlReader> reader = platform::XmlReader::Open(context.configPath.c_str());
  if (!reader) return std::nullopt;
  LogSettings settings;
  bool debugSeen = false;
  bool separatorUsed = false;
  while (reader->Read() == platform::XmlRead::Node) {
    if (reader->Type() != platform::XmlNodeType::Element) continue;
    std::u16string name = reader->QualifiedName();
    // An element written as <name/> has no content of its own: the node after
    // it belongs to its parent and is never taken as its text.
    const bool empty = reader->IsEmptyElement();
    if (EqualsIgnoreCase(name, u"psk3dx:debug")) {
      if (!empty) {
        if (reader->Read() != platform::XmlRead::Node) break;
        if (reader->Type() == platform::XmlNodeType::Text && IsVerboseLevel(reader->Value())) settings.verbose = true;
      }
      debugSeen = true;
    } else if (EqualsIgnoreCase(name, u"psk3dx:log")) {
      std::u16string value;
      if (!empty) {
        if (reader->Read() != platform::XmlRead::Node) break;
        value = reader->Value();
      }
      if (debugSeen) {
        if (!settings.logPath.empty()) {
          settings.logPath += u'\n';
          separatorUsed = true;
        }
        settings.logPath += value;
      }
    } else {
      debugSeen = false;
    }
  }
  if (separatorUsed) settings.logPath += u'\n';
  return settings;
}

}  // namespace jex
