#pragma once
// The AES-256 key of encrypted jobs. It is a setting of the machine, never part
// of the program and never written to a log: the text value "jex3djobkey" in
// the device-tree key SYSTEM\CurrentControlSet\Control\Print, exactly 32
// printable ASCII characters.
#include <cstddef>
#include <cstdint>

namespace jex {

inline constexpr char16_t kJobKeyPath[] = u"SYSTEM\\CurrentControlSet\\Control\\Print";
inline constexpr char16_t kJobKeyValue[] = u"jex3djobkey";
constexpr size_t kJobKeySize = 32;

// The key bytes; wiped when the holder goes out of scope.
struct JobKey {
  uint8_t bytes[kJobKeySize] = {};
  JobKey() = default;
  JobKey(const JobKey&) = delete;
  JobKey& operator=(const JobKey&) = delete;
  ~JobKey();
};

enum class JobKeyResult { Ok, Missing, Invalid };

// Reads the setting into `key`. Missing: no such key or value; Invalid: the
// value is not 32 printable ASCII characters. Logs nothing.
JobKeyResult readJobKey(JobKey& key);

// Overwrites `size` bytes in a way the compiler does not drop.
void wipeBytes(void* data, size_t size);

}  // namespace jex
