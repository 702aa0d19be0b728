// The device tree as a directory (JEX_DEVICE_TREE): a key is a directory, a text
// value a regular file holding UTF-8 text.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/device_tree.h"
#include "platform/error_codes.h"
#include "platform/system.h"

namespace jex::platform {

namespace {

// An unset and an empty variable both select the default folder. Open asks again each time, while
// a key already open keeps the directory it found.
std::string TreeRoot() {
  const char* root = std::getenv("JEX_DEVICE_TREE");
  return root && *root ? root : "/etc/jexserial/devicetree";
}

// A single name within a key: never empty, ".", ".." or holding "/", so that no
// name can reach outside the tree's root.
bool IsSafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool ToUtf8(const char16_t* text, std::string* out) {
  if (!text) return false;
  size_t length = 0;
  while (text[length]) ++length;
  return WideToNarrow(text, length, out);
}


}  // namespace

// Exists only for a key that was opened, which is what valid() tests. The subkey list is filled by
// the first EnumSubkey and then kept, so indexes stay steady while a caller counts upwards.
struct RegistryKey::Impl {
  std::string directory;
  bool listed = false;
  std::vector<std::string> subkeys;
};

RegistryKey::RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

bool RegistryKey::valid() const { return impl_ != nullptr; }

RegistryKey RegistryKey::Open(const char16_t* path) {
  RegistryKey key;
  std::string narrow;
  if (!ToUtf8(path, &narrow)) {
    SetLastError(kErrorFileNotFound);
    return key;
  }
  std::string directory = TreeRoot();
  size_t start = 0;
  // The bound is inclusive so that the last piece also ends the loop: "A\B" has length 3 and gives
  // "A" at 0, "B" at 2, then start becomes 4. An empty path makes one empty pass and opens the
  // root itself.
  while (start <= narrow.size()) {
    size_t end = narrow.find('\\', start);
    if (end == std::string::npos) end = narrow.size();
    std::string name = narrow.substr(start, end - start);
    // Leading, trailing and doubled backslashes produce empty pieces, which are skipped.
    if (!name.empty()) {
      if (!IsSafeName(name)) {
        SetLastError(kErrorFileNotFound);
        return key;
      }
      directory += '/';
      directory += name;
    }
    start = end + 1;
  }
  struct stat st{};
  // stat follows links, so a link to a directory counts as a key too.
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(kErrorFileNotFound);
    return key;
  }
  key.impl_ = std::make_unique<Impl>();
  key.impl_->directory = std::move(directory);
  return key;
}

uint32_t RegistryKey::EnumSubkey(uint32_t index, char16_t* name, uint32_t capacity) const {
  if (!impl_) return kErrorInvalidHandle;
  if (!impl_->listed) {
    // Set before the directory is read: if opendir fails, the list stays empty and later calls
    // report no more items without trying again.
    impl_->listed = true;
    if (DIR* dir = opendir(impl_->directory.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string entryName = entry->d_name;
        if (!IsSafeName(entryName)) continue;
        struct stat st{};
        std::string full = impl_->directory + "/" + entryName;
        if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) impl_->subkeys.push_back(entryName);
      }
      closedir(dir);
    }
    // readdir promises no order, so sorting fixes which index means which name. The order is by
    // bytes: "COM10" comes before "COM2".
    std::sort(impl_->subkeys.begin(), impl_->subkeys.end());
  }
  if (index >= impl_->subkeys.size()) return kErrorNoMoreItems;
  const std::string& found = impl_->subkeys[index];
  std::u16string wide = NarrowToWideLenient(found.data(), found.size());
  // The capacity counts UTF-16 units including the terminator, so a name of 4 units needs 5.
  // Nothing is written when it does not fit.
  if (wide.size() + 1 > capacity) return kErrorMoreData;
  std::copy(wide.begin(), wide.end(), name);
  name[wide.size()] = 0;
  return kErrorSuccess;
}

uint32_t RegistryKey::QueryText(const char16_t* valueName, char16_t* buffer, uint32_t capacityBytes) const {
  if (!impl_) return kErrorInvalidHandle;
  std::string name;
  if (!ToUtf8(valueName, &name) || !IsSafeName(name)) return kErrorFileNotFound;
  std::string full = impl_->directory + "/" + name;
  struct stat st{};
  if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kErrorFileNotFound;
  // A registry text value cannot be larger than the registry's own limit; do not
  // read a huge file to find out that it does not fit.
  if (static_cast<uint64_t>(st.st_size) > 2u * 1024 * 1024) return kErrorMoreData;
  std::ifstream in(full, std::ios::binary);
  if (!in) return kErrorFileNotFound;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One final newline is dropped, so a file written with a text editor or echo gives the bare
  // value; further newlines and a carriage return stay.
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  std::u16string wide = NarrowToWideLenient(bytes.data(), bytes.size());
  // Here the capacity is in bytes, unlike EnumSubkey: "COM3" needs (4 + 1) * 2 = 10. The 64-bit
  // sum cannot wrap before the comparison.
  uint64_t needed = (static_cast<uint64_t>(wide.size()) + 1) * 2;
  if (needed > capacityBytes) return kErrorMoreData;
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = 0;
  return kErrorSuccess;
}

}  // namespace jex::platform
