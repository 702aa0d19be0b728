// The process-wide lock.
#include "state/library_state.h"

namespace jex {

platform::Lock& DriverLock() {
  static platform::Lock lock;
  return lock;
}

}  // namespace jex
