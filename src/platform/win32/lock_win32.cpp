// The process-wide lock as a critical section, which the thread that holds it
// may enter again.
#include "platform/lock.h"
#include "platform/win32/windows_api.h"

namespace jex::platform {

struct Lock::Impl {
  CRITICAL_SECTION section;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) { InitializeCriticalSection(&impl_->section); }
Lock::~Lock() { DeleteCriticalSection(&impl_->section); }
void Lock::Enter() { EnterCriticalSection(&impl_->section); }
void Lock::Leave() { LeaveCriticalSection(&impl_->section); }

}  // namespace jex::platform
