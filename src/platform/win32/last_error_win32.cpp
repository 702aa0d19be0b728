// The platform error of the calling thread. The backend copies the Win32 error
// into it at the moment a call fails, so that the log, the C++ runtime or a
// successful call in between cannot overwrite it before the core reads it.
#include "platform/error_codes.h"

namespace jex::platform {

namespace {
thread_local uint32_t lastError = 0;
}

uint32_t GetLastError() { return lastError; }
void SetLastError(uint32_t code) { lastError = code; }

}  // namespace jex::platform
