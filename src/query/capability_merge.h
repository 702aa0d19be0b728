#pragma once
// Merges the printer's cartridge data into its configuration file.
#include <cstdint>
#include <string>
#include <string_view>

#include "state/cartridge_info.h"

namespace jex {

struct PrintContext;

// Writes the merged capability text into `output` (capacity in wide
// characters) and caches it under the context's portPath. 1 on success, 0 on
// failure (output and cache untouched).
int32_t ReadAndMergeConfig(PrintContext* context, char16_t* output, uint32_t capacity);

// The builders: each answers a new text and leaves the input alone.
std::string MergeMaterialSlot(std::string_view text, const CartridgeInfo& cartridge, int slot);
std::string RemoveMaterialSlot(std::string_view text, int slot);
std::string MergeTemperatures(std::string_view text, const CartridgeInfo& cartridge);
std::string MergeProfessionalMaterial(std::string_view text, const CartridgeInfo& cartridge);
std::string MergeSuperMaterial(std::string_view text, const CartridgeInfo& cartridge);
std::string MergeNoCartridge(std::string_view text);

}  // namespace jex
