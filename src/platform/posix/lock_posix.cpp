// The process-wide lock. A critical section may be entered again by the thread
// that holds it, so this is a recursive mutex.
#include <mutex>

#include "platform/lock.h"

namespace jex::platform {

struct Lock::Impl {
  std::recursive_mutex mutex;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) {}
Lock::~Lock() = default;
void Lock::Enter() { impl_->mutex.lock(); }
void Lock::Leave() { impl_->mutex.unlock(); }

}  // namespace jex::platform
