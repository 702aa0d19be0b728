// The calling thread's last platform error, as GetLastError keeps it on Windows.
#include "platform/error_codes.h"

namespace jex::platform {

namespace {
thread_local uint32_t lastError = 0;
}

uint32_t GetLastError() { return lastError; }
void SetLastError(uint32_t code) { lastError = code; }

}  // namespace jex::platform
