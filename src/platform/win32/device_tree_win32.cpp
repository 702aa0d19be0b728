// The device tree as the registry's HKEY_LOCAL_MACHINE, opened for reading.
// The registry calls answer their error codes instead of setting the thread's
// error, so Open copies its code into the platform error itself.
#include "platform/device_tree.h"
#include "platform/win32/windows_api.h"

namespace jex::platform {

struct RegistryKey::Impl {
  HKEY key = nullptr;
  ~Impl() { RegCloseKey(key); }
};

RegistryKey::RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

bool RegistryKey::valid() const { return impl_ != nullptr; }

RegistryKey RegistryKey::Open(const char16_t* path) {
  RegistryKey result;
  if (!path) {
    SetLastError(kErrorFileNotFound);
    return result;
  }
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, AsWide(path), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<uint32_t>(status));
    return result;
  }
  result.impl_ = std::make_unique<Impl>();
  result.impl_->key = key;
  return result;
}

uint32_t RegistryKey::EnumSubkey(uint32_t index, char16_t* name, uint32_t capacity) const {
  if (!impl_) return kErrorInvalidHandle;
  return static_cast<uint32_t>(RegEnumKeyW(impl_->key, index, AsWide(name), capacity));
}

uint32_t RegistryKey::QueryText(const char16_t* valueName, char16_t* buffer, uint32_t capacityBytes) const {
  if (!impl_) return kErrorInvalidHandle;
  if (!buffer || capacityBytes < sizeof(char16_t)) return kErrorMoreData;
  DWORD type = 0;
  DWORD size = capacityBytes;
  LSTATUS status =
      RegQueryValueExW(impl_->key, AsWide(valueName), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
  if (type != REG_SZ) return kErrorInvalidData;
  // The registry keeps a text value as written, with or without its
  // terminator; the answer is always terminated, and must fit with it.
  size_t units = size / sizeof(char16_t);
  if (units > 0 && buffer[units - 1] == 0) return kErrorSuccess;
  if ((units + 1) * sizeof(char16_t) > capacityBytes) return kErrorMoreData;
  buffer[units] = 0;
  return kErrorSuccess;
}

}  // namespace jex::platform
