/*
 * Reduces material names from different sources to one spelling, so that a plain string comparison
 * can tell whether two of them mean the same filament. CanonicalMaterial does the cleaning, and
 * ReadCartridgeMaterial runs the printer's own type text through it as well. CartridgeTemperatures
 * compares its argument exactly and does no cleaning, so callers pass it a name that is already
 * canonical.
 */
#include "preflight_materials.h"

#include <algorithm>

namespace jexprint {

namespace {

// True only when something stands before the ending: a name that is just "PRO" or "PLUS" is not
// cut down to nothing.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

struct Alias {
  const char* name;
  const char* family;
};

constexpr Alias kAliases[] = {
    {"PET", "PETG"},      {"FLEX", "TPE"}, {"FLEXIBLE", "TPE"}, {"TPU", "TPE"},
    {"NYLON", "PA"},
};

// The printer's cartridge materials with the temperatures its firmware sets
// for them (the cartridge query's material table).
struct CartridgeEntry {
  const char* family;
  MaterialTemperatures temperatures;
};

constexpr CartridgeEntry kCartridges[] = {
    {"PLA", {190, 45}},
    {"ABS", {210, 90}},
    {"TPE", {235, 70}},
    {"PVA", {190, 45}},
};

}  // namespace

std::string CanonicalMaterial(std::string_view name) {
  std::string clean;
  for (const char c : name) {
    if (c >= 'a' && c <= 'z') clean.push_back(static_cast<char>(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+') clean.push_back(c);
  }
  while (EndsWith(clean, "+")) clean.pop_back();
  // Each suffix is tried once, in this order: "PLAPROPLUS" loses both and gives "PLA", while
  // "PLAPLUSPRO" loses only "PRO".
  for (const char* suffix : {"PLUS", "PRO"})
    if (EndsWith(clean, suffix)) clean.resize(clean.size() - std::string_view(suffix).size());
  // Drops a '+' that was not at the end at first: "PLA+ Pro" is "PLA+PRO" here, then "PLA+", then
  // "PLA".
  std::string family;
  for (const char c : clean)
    if (c != '+') family.push_back(c);
  for (const Alias& alias : kAliases)
    if (family == alias.name) return alias.family;
  return family;
}

std::vector<std::string> SplitMaterialList(std::string_view list) {
  std::vector<std::string> values;
  size_t begin = 0;
  // The <= lets an empty value at the end count: "PLA;" gives "PLA" and "", and an empty list
  // gives one empty value. Positions in the list are thus kept.
  while (begin <= list.size()) {
    const size_t end = std::min(list.find(';', begin), list.size());
    std::string_view value = list.substr(begin, end - begin);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.remove_suffix(1);
    // A quoted list value ("PLA") keeps its text without the quotes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    values.emplace_back(value);
    begin = end + 1;
  }
  return values;
}

CartridgeMaterial ReadCartridgeMaterial(std::string_view materialType, std::string_view displayName) {
  CartridgeMaterial cartridge;
  // Either text is enough to call the extruder empty; the display name may also carry it after a
  // label and a colon.
  if (materialType == "No Cartridge" || displayName == "No Cartridge" ||
      displayName.find(": No Cartridge") != std::string_view::npos) {
    cartridge.loaded = false;
    return cartridge;
  }
  // Only a merged type carries the '#': a template's placeholder
  // ("psk3d:ABS") is what the element held before any cartridge was merged.
  constexpr std::string_view kPrefix = "#psk3d:";
  if (materialType.substr(0, kPrefix.size()) == kPrefix)
    cartridge.material = CanonicalMaterial(materialType.substr(kPrefix.size()));
  return cartridge;
}

std::optional<MaterialTemperatures> CartridgeTemperatures(std::string_view canonicalMaterial) {
  for (const CartridgeEntry& entry : kCartridges)
    if (canonicalMaterial == entry.family) return entry.temperatures;
  return std::nullopt;
}

}  // namespace jexprint
