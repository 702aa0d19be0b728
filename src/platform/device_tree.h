#pragma once
// The device tree: the registry's HKEY_LOCAL_MACHINE on Windows, a directory of
// plain files on Linux (JEX_DEVICE_TREE). Key paths use "\" between names.
#include <cstdint>
#include <memory>

namespace jex::platform {

class RegistryKey {
 public:
  // Opens the key at `path` below the tree's root for reading. The result is
  // invalid when the key is missing or the path could leave the root.
  static RegistryKey Open(const char16_t* path);

  RegistryKey();
  RegistryKey(RegistryKey&&) noexcept;
  RegistryKey& operator=(RegistryKey&&) noexcept;
  ~RegistryKey();

  bool valid() const;

  // The name of the subkey at `index`, in the tree's order, into `name` of
  // `capacity` characters including the terminator (RegEnumKeyW). Answers 0,
  // kErrorNoMoreItems past the last one, kErrorMoreData when the name does not
  // fit, or another error.
  uint32_t EnumSubkey(uint32_t index, char16_t* name, uint32_t capacity) const;

  // A text value (REG_SZ) into `buffer` of `capacityBytes` bytes, counted as
  // UTF-16 with its terminator (RegQueryValueExW). Answers 0 with the text
  // terminated, kErrorFileNotFound when missing, kErrorMoreData when it does not
  // fit, kErrorInvalidData when it is not a text value.
  uint32_t QueryText(const char16_t* valueName, char16_t* buffer, uint32_t capacityBytes) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace jex::platform
