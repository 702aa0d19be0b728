#pragma once
// Process-wide state created at library load.
#include "platform/lock.h"

namespace jex {

// The one process-wide lock: held by PrintFile over the job preparation and by
// Query over the device-capabilities answer.
platform::Lock& DriverLock();

// Runs the load-time start-up once: the lock, the catalogue. The shared library
// calls it from its load hook; tests call it themselves.
void LibraryAttach();

}  // namespace jex
