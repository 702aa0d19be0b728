#pragma once
// Opens a printer's port exclusively and gives it the line settings the
// firmware expects.
#include <cstdint>

#include "platform/serial.h"

namespace jex {

struct PrintContext;

// The opened and configured port, or kInvalidHandle. `errorCode` receives the
// platform's code only when the open itself fails (2 absent, 3 bad path, 5
// held elsewhere); a null context or a baud rate below 9600 opens nothing.
platform::Handle AcquirePort(PrintContext* context, uint32_t* errorCode, bool overlapped);

// Closes the context's port if it is open. Safe against a concurrent close on
// another thread: only the caller that takes the handle out closes it.
bool ClosePortHandle(PrintContext& context);

}  // namespace jex
