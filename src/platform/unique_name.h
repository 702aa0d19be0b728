#pragma once
// The random part of a new file's name (FileSystem::CreateUnique), made the
// same way by every backend from the bytes its system's generator gives. The
// file is created exclusively, so the name need not be secret to be safe; it
// is random so that nobody can take the names a host will use in advance.
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace jex::platform {

using UniqueNameBytes = unsigned char[kUniqueNameLength];

// Bytes drawn from `seed` (a clock and the process id) for when the system's
// generator has none to give, early at boot: the exclusive creation keeps such
// a name safe, it is only easier to guess.
inline void FillUniqueNameBytes(UniqueNameBytes& bytes, uint64_t seed) {
  for (unsigned char& b : bytes) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    b = static_cast<unsigned char>(seed >> 56);
  }
}

inline std::u16string UniqueNameFromBytes(const UniqueNameBytes& bytes) {
  static constexpr char kNameCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::u16string name;
  for (unsigned char b : bytes) name += static_cast<char16_t>(kNameCharacters[b % (sizeof kNameCharacters - 1)]);
  return name;
}

}  // namespace jex::platform
