#pragma once
// The last merged configuration text per port, kept for the whole process.
#include <cstdint>
#include <memory>

#include "base/wide_text.h"

namespace jex {

struct PrintContext;

struct MergedConfig {
  PathText portPath;
  PathText configPath;
  uint32_t textBytes = 0;
  // A copy of the answer buffer; always zero-terminated as wide text within
  // its allocation, so readers never run past it.
  std::unique_ptr<char[]> text;
};

// Stores a copy of the answer under the context's portPath (overwriting an
// earlier entry). Called under driverLock.
void StoreMergedConfig(const PrintContext* context, const char16_t* answer, uint32_t capacity);
// The entry for `portPath`, or null. Called under driverLock; the entry stays
// valid until the next store for the same port.
const MergedConfig* FindMergedConfig(const char16_t* portPath);
// Empties the map (tests).
void ClearMergedConfigsForTesting();

}  // namespace jex
