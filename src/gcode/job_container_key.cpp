#include "gcode/job_container_key.h"

#include "platform/device_tree.h"
#include "platform/error_codes.h"

namespace jex {

void wipeBytes(void* data, size_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

JobKey::~JobKey() { wipeBytes(bytes, sizeof bytes); }

JobKeyResult readJobKey(JobKey& key) {
  platform::RegistryKey printKey = platform::RegistryKey::Open(kJobKeyPath);
  if (!printKey.valid()) return JobKeyResult::Missing;
  // Room for a few characters more than a key, so that a longer value is told
  // apart from a fitting one by its length rather than by a size error alone.
  char16_t value[kJobKeySize + 8] = {};
  uint32_t error = printKey.QueryText(kJobKeyValue, value, sizeof value);
  JobKeyResult result = JobKeyResult::Ok;
  if (error == platform::kErrorFileNotFound) {
    result = JobKeyResult::Missing;
  } else if (error != platform::kErrorSuccess) {
    result = JobKeyResult::Invalid;
  } else {
    size_t length = 0;
    while (length < kJobKeySize + 8 && value[length]) ++length;
    if (length != kJobKeySize) result = JobKeyResult::Invalid;
    for (size_t i = 0; result == JobKeyResult::Ok && i < kJobKeySize; ++i) {
      if (value[i] < 0x20 || value[i] > 0x7E) result = JobKeyResult::Invalid;
      else key.bytes[i] = static_cast<uint8_t>(value[i]);
    }
  }
  if (result != JobKeyResult::Ok) wipeBytes(key.bytes, sizeof key.bytes);
  wipeBytes(value, sizeof value);
  return result;
}

}  // namespace jex
