#pragma once
// Process-wide state shared by every printer the host opens.
#include "platform/lock.h"

namespace jex {

// The one process-wide lock: held by PrintFile over the job preparation and by
// Query over the device-capabilities answer.
platform::Lock& DriverLock();

}  // namespace jex
