// The process-wide map from a printer's port path to its last merged
// configuration text. Callers hold driverLock around every use, so the map
// itself takes no lock.
#include "state/merged_config_cache.h"

#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "state/print_context.h"

namespace jex {

namespace {

std::map<std::u16string, MergedConfig, std::less<>>& Map() {
  // Built on first use, released with the library.
  static std::map<std::u16string, MergedConfig, std::less<>> map;
  return map;
}

}  // namespace

void StoreMergedConfig(const PrintContext* context, const char16_t* answer, uint32_t capacity) {
  if (!context || !answer) return;
  // The entry keeps the first `capacity` bytes of the answer, that is its first
  // capacity / 2 wide characters. When none of them is the terminating zero,
  // the last one is made zero, so that a reader of the first textBytes bytes
  // and a reader of zero-terminated wide text both stop inside the copy. The
  // allocation has room for 2 x capacity bytes (and one more character), all
  // zero beyond the copied characters.
  const size_t characters = capacity / 2;
  const size_t allocation = 2 * static_cast<size_t>(capacity) + sizeof(char16_t);
  std::unique_ptr<char[]> text(new (std::nothrow) char[allocation]());
  if (!text) return;
  size_t length = 0;
  while (length < characters && answer[length] != 0) ++length;
  if (length == characters && characters > 0) --length;
  std::memcpy(text.get(), answer, length * sizeof(char16_t));

  try {
    MergedConfig& entry = Map()[std::u16string(context->portPath.view())];
    entry.portPath.assign(context->portPath.view());
    entry.configPath.assign(context->configPath.view());
    entry.textBytes = capacity;
    entry.text = std::move(text);
  } catch (const std::bad_alloc&) {
    // No room for a new key: the map stays as it was.
  }
}

const MergedConfig* FindMergedConfig(const char16_t* portPath) {
  if (!portPath) return nullptr;
  auto& map = Map();
  auto found = map.find(std::u16string_view(portPath));
  return found == map.end() ? nullptr : &found->second;
}

void ClearMergedConfigsForTesting() { Map().clear(); }

}  // namespace jex
