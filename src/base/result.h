#pragma once
// The one result convention of the core: a small fixed set of outcomes. Only
// the exports turn them into the HRESULT values a host sees.
#include <cstdint>

namespace jex {

enum class Result : int32_t {
  Ok = 0,
  // Returned without error, but the work did not run to its end: an upload
  // that stopped on an internal failure after its last port call succeeded.
  Partial = 1,
  // A missing or unusable argument; implies a fault in the caller.
  ErrArg = -1,
  // The operation failed (a key that is not known, a wait that ended early).
  ErrFail = -2,
  // Memory for the per-printer state could not be had.
  ErrMem = -3,
  // The printer is busy, or its port is held by another program.
  ErrBusy = -4,
  // There is no capability text to answer with.
  ErrAccess = -5,
  // The answer or the job does not fit the room there is for it.
  ErrBuffer = -6,
};

}  // namespace jex
