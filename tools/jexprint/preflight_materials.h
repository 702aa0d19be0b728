#pragma once
// Material names as slicers write them and as the printer reports its
// cartridges, brought to one form so that they can be compared, and the
// temperatures the printer's firmware gives each of its cartridge materials.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jexprint {

// The material's family in one spelling: letter case, blanks, '-', '_' and
// '.' do not count, a trailing "+", "PLUS" or "PRO" is dropped ("PLA+",
// "pla plus" and "PLA Pro" are PLA), and common aliases are joined: PET and
// PETG, the flexibles FLEX, TPU and TPE (the printer's "Flexible" cartridge),
// NYLON and PA. Anything else keeps its cleaned spelling ("ASA", "HIPS").
// Empty for a text without a letter or digit.
std::string CanonicalMaterial(std::string_view name);

// The values of a per-extruder list as PrusaSlicer writes it ("PLA;PETG"),
// each without the blanks around it; a single value gives one.
std::vector<std::string> SplitMaterialList(std::string_view list);

// What a cartridge's material type in the device capabilities says.
struct CartridgeMaterial {
  bool loaded = true;    // false for "No Cartridge"
  std::string material;  // the canonical family ("PLA", "ABS", "TPE", "PVA"); empty when the printer does not say
};
// "#psk3d:PLA" -> PLA; "No Cartridge" -> not loaded; "Unknown", and a
// template's unfilled "psk3d:ABS" (no '#'), -> loaded, material not said.
CartridgeMaterial ReadCartridgeMaterial(std::string_view materialType, std::string_view displayName);

// The extruder and bed temperatures the printer sets for a cartridge of this
// material (its M109 and M190 values), for models whose capabilities carry
// the material but no temperatures. nullopt for a material it has none for.
struct MaterialTemperatures {
  int nozzle = 0;
  int bed = 0;
};
std::optional<MaterialTemperatures> CartridgeTemperatures(std::string_view canonicalMaterial);

}  // namespace jexprint
