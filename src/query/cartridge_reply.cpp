// The cartridge reply: one line per extruder, each a 4-character prefix
// ("w:1," or "w:2,") and a cartridge text whose positions 2, 3 and 4 carry the
// material code, a digit and the colour code.
#include "query/cartridge_reply.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "link/text_operations.h"

namespace jex {

namespace {

constexpr size_t kPrefixLength = 4;
constexpr size_t kCartridgeTextLength = 14;

struct MaterialEntry {
  char code;  // 0 marks the entry for every other code
  uint8_t present;
  const char* name;
  const char* materialType;
  int32_t bedTemperature;
  int32_t extruderTemperature;
  int32_t preheatTemperature;
  const char* temperatureInfo;
};

constexpr MaterialEntry kMaterials[] = {
    {'-', 0, "No Cartridge", "No Cartridge", 0, 0, 0, "M104 S0\nM109 S0\nM190 S0\n"},
    {'A', 1, "ABS", "#psk3d:ABS", 90, 210, 210, "M104 S210\nM109 S210\nM190 S90\n"},
    {'F', 1, "Flexible", "#psk3d:TPE", 70, 235, 210, "M104 S210\nM109 S235\nM190 S70\n"},
    {'P', 1, "PLA", "#psk3d:PLA", 45, 190, 190, "M104 S190\nM109 S190\nM190 S45\n"},
    {'V', 1, "PVA", "#psk3d:PVA", 45, 190, 190, "M104 S190\nM109 S190\nM190 S45\n"},
    {0, 1, "Unknown", "Unknown", 90, 210, 210, "M104 S210\nM109 S210\nM190 S90\n"},
};

struct ColorEntry {
  const char* codes;
  const char* color;
};

constexpr ColorEntry kColors[] = {
    {"1", "#808080"},  {"2R", "#FF0000"}, {"4", "#006A4E"},  {"5", "#FF2965"},  {"6", "#4682B4"},
    {"7", "#F18143"},  {"8", "#F2F3F2"},  {"AV", "#800080"}, {"B", "#0000FF"},  {"C", "#A700AA"},
    {"D", "#DCEDB9"},  {"E", "#96BF67"},  {"F", "#FFD700"},  {"GP", "#00FF00"}, {"H", "#83F52C"},
    {"I", "#E6EBEB"},  {"J", "#CFFF04"},  {"K", "#000000"},  {"L", "#EE82EE"},  {"M", "#421C52"},
    {"N", "#FA6D31"},  {"OY", "#FFFF00"}, {"QT", "#F28500"}, {"S", "#FFD300"},  {"U", "#298FF5"},
    {"X", "#BE335A"},
};
constexpr const char* kDefaultColor = "#FFFFFF";

const MaterialEntry& MaterialFor(char code) {
  for (const MaterialEntry& entry : kMaterials)
    if (entry.code == code || entry.code == 0) return entry;
  return kMaterials[sizeof kMaterials / sizeof kMaterials[0] - 1];
}

const char* ColorFor(char code) {
  // A zero byte would match the end of every code list; it has no entry.
  if (code == 0) return kDefaultColor;
  for (const ColorEntry& entry : kColors)
    if (std::strchr(entry.codes, code)) return entry.color;
  return kDefaultColor;
}

// Copies at most capacity - 1 bytes and terminates, like a bounded strcpy.
template <size_t N>
void CopyBounded(char (&out)[N], const char* text) {
  size_t length = std::strlen(text);
  if (length > N - 1) length = N - 1;
  std::memcpy(out, text, length);
  out[length] = 0;
}

template <size_t N>
void AppendBounded(char (&out)[N], const char* text) {
  size_t used = strnlen(out, N - 1);
  size_t length = std::strlen(text);
  if (length > N - 1 - used) length = N - 1 - used;
  std::memcpy(out + used, text, length);
  out[used + length] = 0;
}

// The next line at or after `*offset` that names an extruder, moving `*offset`
// behind it; 0 when none is left in `reply`.
int NextCartridgeLine(std::string_view reply, size_t* offset, std::string_view* line) {
  while (*offset < reply.size()) {
    const size_t begin = *offset;
    const size_t end = std::min(reply.find_first_of("\r\n", begin), reply.size());
    *offset = end;
    if (*offset < reply.size() && reply[*offset] == '\r') ++*offset;
    if (*offset < reply.size() && reply[*offset] == '\n') ++*offset;
    const std::string_view text = reply.substr(begin, end - begin);
    int extruder = 0;
    if (StartsWithAsciiNoCase(text, "w:1,")) extruder = 1;
    else if (StartsWithAsciiNoCase(text, "w:2,")) extruder = 2;
    if (extruder != 0) {
      *line = text;
      return extruder;
    }
  }
  return 0;
}

}  // namespace

int ReadCartridgeReply(std::string_view reply, std::unique_ptr<CartridgeInfo>* cartridge1,
                       std::unique_ptr<CartridgeInfo>* cartridge2, CartridgeLineRead lineRead) {
  if (!cartridge1 || !cartridge2) return 0;
  reply = reply.substr(0, std::min(reply.find('\0'), reply.size()));
  int linesRead = 0;
  size_t offset = 0;
  std::string_view line;
  while (const int extruder = NextCartridgeLine(reply, &offset, &line)) {
    std::unique_ptr<CartridgeInfo>* slot = extruder == 1 ? cartridge1 : cartridge2;
    ParseCartridgeReply(line, slot);
    if (lineRead) lineRead(extruder, slot->get());
    ++linesRead;
  }
  return linesRead;
}

void ParseCartridgeReply(const char* reply, std::unique_ptr<CartridgeInfo>* slot) {
  ParseCartridgeReply(reply ? std::string_view(reply, strnlen(reply, kPrefixLength + kCartridgeTextLength))
                            : std::string_view(),
                      slot);
}

void ParseCartridgeReply(std::string_view reply, std::unique_ptr<CartridgeInfo>* slot) {
  if (!slot) return;
  slot->reset();

  // The cartridge text: up to 14 bytes behind the prefix; positions past the
  // end of the reply read as zero bytes. A reply shorter than its prefix has
  // an empty cartridge text.
  char cartridgeText[kCartridgeTextLength] = {};
  reply = reply.substr(0, std::min(reply.find('\0'), reply.size()));
  if (reply.size() > kPrefixLength) reply.substr(kPrefixLength).copy(cartridgeText, kCartridgeTextLength);

  std::unique_ptr<CartridgeInfo> record(new (std::nothrow) CartridgeInfo);
  if (!record) return;
  const char materialCode = cartridgeText[2];
  const MaterialEntry& material = MaterialFor(materialCode);
  record->present = material.present;
  CopyBounded(record->name, material.name);
  CopyBounded(record->materialType, material.materialType);
  record->bedTemperature = material.bedTemperature;
  record->extruderTemperature = material.extruderTemperature;
  record->preheatTemperature = material.preheatTemperature;
  try {
    record->temperatureInfo = material.temperatureInfo;
  } catch (const std::bad_alloc&) {
    // The log text is lost; the record itself is complete without it.
  }
  record->digitHundreds = (static_cast<int32_t>(static_cast<unsigned char>(cartridgeText[3])) - 48) * 100;
  CopyBounded(record->color, ColorFor(cartridgeText[4]));
  if (materialCode == 'P') AppendBounded(record->color, "80");
  *slot = std::move(record);
}

}  // namespace jex
