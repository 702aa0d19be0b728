// The device-capabilities text: the printer's configuration file with the
// reported cartridges written into its material templates. Plain text
// substitution on the file's 8-bit text; the file is not parsed as XML.
#include "query/capability_merge.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "base/diagnostic_log.h"
#include "base/wide_text.h"
#include "device/supported_devices.h"
#include "link/text_operations.h"
#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/system.h"
#include "state/merged_config_cache.h"
#include "state/print_context.h"

namespace jex {

namespace {

constexpr std::string_view kNoCartridge = "No Cartridge";
constexpr std::string_view kColorPlaceholder = "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor>";
constexpr std::string_view kMaterialAbsBegin = "<psk3dx:MaterialABS>";
constexpr std::string_view kMaterialAbsEnd = "</psk3dx:MaterialABS>";
constexpr std::string_view kMaterialPlaBegin = "<psk3dx:MaterialPLA>";
constexpr std::string_view kMaterialPlaEnd = "</psk3dx:MaterialPLA>";

// The element from its begin tag through its end tag, both at their first
// occurrence in `text`. Nothing when a tag is missing, and nothing when the end
// tag comes first: such a span would run from the begin tag to the end of the
// text, and removing or rewriting it would destroy the rest of the document.
std::optional<std::string_view> FindElement(std::string_view text, std::string_view begin, std::string_view end) {
  const size_t beginAt = text.find(begin);
  const size_t endAt = text.find(end);
  if (beginAt == std::string_view::npos || endAt == std::string_view::npos) return std::nullopt;
  if (endAt < beginAt) return std::nullopt;
  return text.substr(beginAt, endAt + end.size() - beginAt);
}

// A record's 8-bit field up to its terminator, never past the field.
template <size_t N>
std::string_view Field(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

std::string Tagged(std::string_view open, std::string_view value, std::string_view close) {
  std::string text;
  text.reserve(open.size() + value.size() + close.size());
  text.append(open).append(value).append(close);
  return text;
}

std::string DisplayName(std::string_view value) {
  return Tagged("<psk:DisplayName>", value, "</psk:DisplayName>");
}
std::string MaterialTypeFragment(const CartridgeInfo& cartridge) {
  return Tagged("<psk3d:Job3DMaterialType>", Field(cartridge.materialType), "</psk3d:Job3DMaterialType>");
}
std::string ColorFragment(const CartridgeInfo& cartridge) {
  return Tagged("<psk3d:MaterialColor>", Field(cartridge.color), "</psk3d:MaterialColor>");
}

// Fills the element in `result` that was found in the input: its three
// placeholders are replaced in a copy, and the copy replaces the element.
void FillElement(std::string& result, std::string_view element, std::string_view displayPlaceholder,
                 std::string_view display, std::string_view typePlaceholder, std::string_view type,
                 std::string_view color) {
  std::string changed(element);
  replaceFirst(changed, displayPlaceholder, display);
  replaceFirst(changed, typePlaceholder, type);
  replaceFirst(changed, kColorPlaceholder, color);
  replaceFirst(result, element, changed);
}

enum class MaterialKind { Abs, Pla, Other };

MaterialKind KindOf(const CartridgeInfo& cartridge) {
  std::string_view type = Field(cartridge.materialType);
  if (type == "#psk3d:ABS") return MaterialKind::Abs;
  if (type == "#psk3d:PLA") return MaterialKind::Pla;
  return MaterialKind::Other;
}

// The professional and super merges: drop the element of the other material,
// fill the element of this one. For a material that is neither ABS nor PLA the
// PLA element is dropped and then is the one to fill, so only the drop shows
// and the ABS element keeps its placeholders.
std::string MergeTwoMaterialTemplate(std::string_view text, const CartridgeInfo& cartridge, std::string_view display,
                                     std::string_view absDisplayPlaceholder, std::string_view plaDisplayPlaceholder) {
  const MaterialKind kind = KindOf(cartridge);
  std::string result(text);
  auto abs = FindElement(text, kMaterialAbsBegin, kMaterialAbsEnd);
  auto pla = FindElement(text, kMaterialPlaBegin, kMaterialPlaEnd);

  const auto& drop = kind == MaterialKind::Pla ? abs : pla;
  if (drop) replaceFirst(result, *drop, "");

  const bool fillAbs = kind == MaterialKind::Abs;
  const auto& fill = fillAbs ? abs : pla;
  if (fill) {
    FillElement(result, *fill, fillAbs ? absDisplayPlaceholder : plaDisplayPlaceholder, display,
                fillAbs ? "<psk3d:Job3DMaterialType>psk3d:ABS</psk3d:Job3DMaterialType>"
                        : "<psk3d:Job3DMaterialType>psk3d:PLA</psk3d:Job3DMaterialType>",
                MaterialTypeFragment(cartridge), ColorFragment(cartridge));
  }
  return result;
}

std::string MergeByDeviceClass(const PrintContext& context, const std::string& fileText) {
  const std::u16string_view id = DeviceId(context.device);
  const CartridgeInfo* first = context.cartridge1.get();
  const bool professional = IsProfessionalDevice(id);
  if (professional || IsSuperDevice(id)) {
    std::string merged;
    if (first && first->present) {
      WriteLog("ReadAndMergeConfig() cartridge type %S.\n", first->name);
      merged = professional ? MergeProfessionalMaterial(fileText, *first) : MergeSuperMaterial(fileText, *first);
    } else {
      WriteLog("ReadAndMergeConfig() no cartridge or open filament.\n");
      merged = MergeNoCartridge(fileText);
    }
    if (professional && first) merged = MergeTemperatures(merged, *first);
    return merged;
  }
  // One or two extruders; a context without a catalogue entry is merged this
  // way too.
  std::string merged = first ? MergeMaterialSlot(fileText, *first, 1) : RemoveMaterialSlot(fileText, 1);
  const CartridgeInfo* second = context.cartridge2.get();
  return second ? MergeMaterialSlot(merged, *second, 2) : RemoveMaterialSlot(merged, 2);
}

// Converts the file's bytes in the current locale. A file cut at the capacity
// may end inside a multibyte character; that incomplete tail is dropped rather
// than failing the whole text.
bool ConvertFileText(std::string& bytes, bool wasCut, std::u16string* wide) {
  if (platform::NarrowToWide(bytes.data(), bytes.size(), wide)) return true;
  if (!wasCut) return false;
  constexpr size_t kLongestIncompleteTail = 4;
  for (size_t drop = 1; drop <= kLongestIncompleteTail && drop <= bytes.size(); ++drop) {
    if (platform::NarrowToWide(bytes.data(), bytes.size() - drop, wide)) {
      bytes.resize(bytes.size() - drop);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string MergeMaterialSlot(std::string_view text, const CartridgeInfo& cartridge, int slot) {
  const bool second = slot == 2;
  std::string result(text);
  auto element = second ? FindElement(text, "<psk3dx:Material2>", "</psk3dx:Material2>")
                        : FindElement(text, "<psk3dx:Material1>", "</psk3dx:Material1>");
  if (!element) return result;
  const std::string_view name = Field(cartridge.name);
  std::string display;
  if (second)
    display = DisplayName(std::string("Second Extruder: JEX ").append(name));
  else if (name == kNoCartridge)
    display = DisplayName(std::string("Primary Extruder: ").append(name));
  else
    display = DisplayName(std::string("Primary Extruder: JEX ").append(name));
  FillElement(result, *element, "<psk:DisplayName>Unknown</psk:DisplayName>", display,
              "<psk3d:Job3DMaterialType>Unknown</psk3d:Job3DMaterialType>", MaterialTypeFragment(cartridge),
              ColorFragment(cartridge));
  return result;
}

std::string RemoveMaterialSlot(std::string_view text, int slot) {
  std::string result(text);
  auto element = slot == 2 ? FindElement(text, "<psk3dx:Material2>", "</psk3dx:Material2>")
                           : FindElement(text, "<psk3dx:Material1>", "</psk3dx:Material1>");
  if (element) replaceFirst(result, *element, "");
  return result;
}

std::string MergeTemperatures(std::string_view text, const CartridgeInfo& cartridge) {
  std::string result(text);
  if (auto element = FindElement(text, "<psk3dx:platformtemperature>", "</psk3dx:platformtemperature>")) {
    replaceFirst(result, *element,
                 Tagged("<psk3dx:platformtemperature>", std::to_string(cartridge.bedTemperature),
                        "</psk3dx:platformtemperature>"));
  }
  if (auto element = FindElement(text, "<psk3dx:extrudertemperature>", "</psk3dx:extrudertemperature>")) {
    replaceFirst(result, *element,
                 Tagged("<psk3dx:extrudertemperature>", std::to_string(cartridge.extruderTemperature),
                        "</psk3dx:extrudertemperature>"));
  }
  replaceFirst(result, "<psk3dx:command>; ABS on</psk3dx:command>",
               "<psk3dx:command>; Unknown or open filament on</psk3dx:command>");
  return result;
}

std::string MergeProfessionalMaterial(std::string_view text, const CartridgeInfo& cartridge) {
  const std::string_view name = Field(cartridge.name);
  std::string display;
  if (name == kNoCartridge) {
    display = DisplayName(std::string("Primary Extruder: ").append(name));
  } else {
    display = DisplayName(std::string("Primary Extruder: JEX ")
                              .append(name)
                              .append("(")
                              .append(std::to_string(cartridge.extruderTemperature))
                              .append("*C/")
                              .append(std::to_string(cartridge.bedTemperature))
                              .append("*C)"));
  }
  return MergeTwoMaterialTemplate(text, cartridge, display, "<psk:DisplayName>ABS (210*C/90*C)</psk:DisplayName>",
                                  "<psk:DisplayName>PLA (190*C/45*C)</psk:DisplayName>");
}

std::string MergeSuperMaterial(std::string_view text, const CartridgeInfo& cartridge) {
  const std::string_view name = Field(cartridge.name);
  std::string display = name == kNoCartridge ? DisplayName(name) : DisplayName(std::string("JEX ").append(name));
  return MergeTwoMaterialTemplate(text, cartridge, display, "<psk:DisplayName>JEX ABS</psk:DisplayName>",
                                  "<psk:DisplayName>JEX PLA</psk:DisplayName>");
}

std::string MergeNoCartridge(std::string_view text) {
  std::string result(text);
  if (auto pla = FindElement(text, kMaterialPlaBegin, kMaterialPlaEnd)) replaceFirst(result, *pla, "");
  if (auto abs = FindElement(text, kMaterialAbsBegin, kMaterialAbsEnd)) {
    std::string changed(*abs);
    replaceFirst(changed, "<psk:DisplayName>ABS (210*C/90*C)</psk:DisplayName>",
                 "<psk:DisplayName>No Cartridge</psk:DisplayName>");
    replaceFirst(result, *abs, changed);
  }
  return result;
}

int32_t ReadAndMergeConfig(PrintContext* context, char16_t* output, uint32_t capacity) {
  if (!context || !output || capacity == 0) return 0;
  try {
    // The working buffer holds at most capacity - 1 bytes of the file and a
    // terminating zero.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]());
    if (!buffer) return 0;
    const char16_t* configPath = context->configPath.c_str();
    if (context->configPath.empty()) {
      WriteLog("ReadAndMergeConfig() No configuration file available");
      return 0;
    }
    WriteLog("ReadAndMergeConfig() Using config file: %s\n", configPath);
    platform::File file = platform::File::Open(configPath, platform::FileMode::Read);
    if (!file.valid()) {
      const uint32_t error = platform::GetLastError();
      WriteLog("ReadAndMergeConfig() Cannot open '%s': 0x%08X\n", configPath, error);
      return 0;
    }
    // Short reads (a pipe, a network file) are continued until the buffer is
    // full or the file ends; a longer file is cut at capacity - 1 bytes.
    const size_t room = capacity - 1;
    size_t used = 0;
    while (used < room) {
      const int64_t n = file.Read(buffer.get() + used, room - used);
      if (n < 0) {
        WriteLog("ReadAndMergeConfig() Read config file %s failed!\n", configPath);
        return 0;
      }
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
    // Whether the file goes on behind what was read: only then can its last
    // bytes be an incomplete character.
    bool wasCut = false;
    if (used == room) {
      char probe;
      wasCut = file.Read(&probe, 1) > 0;
    }
    file.Close();

    // The file's text ends at its first zero byte, as a C string would.
    std::string fileText(buffer.get(), strnlen(buffer.get(), used));
    buffer.reset();
    std::u16string wide;
    if (!ConvertFileText(fileText, wasCut && fileText.size() == used, &wide)) {
      WriteLog("ReadAndMergeConfig() Merge config file %s failed!\n", configPath);
      return 0;
    }

    const std::string merged = MergeByDeviceClass(*context, fileText);

    // The merged text only adds ASCII fragments to convertible text, so the
    // strict conversion succeeds; the lenient one is a guard, never a failure.
    if (!platform::NarrowToWide(merged.data(), merged.size(), &wide))
      wide = platform::NarrowToWideLenient(merged.data(), merged.size());
    CopyBounded(output, capacity, std::u16string_view(wide));
    StoreMergedConfig(context, output, capacity);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace jex
