/*
 * Remembers which open ids belong to the job file; a zero-byte read on one of them arms the
 * action, and the next call that reaches Moment() runs it once.
 */
#include "job_read_moment.h"

namespace jex::test {

ActAfterJobRead::ActAfterJobRead(std::u16string jobPath, std::function<void()> action)
    : jobPath_(std::move(jobPath)), action_(std::move(action)) {
  platform::SetFileSystemForTesting(this);
}

ActAfterJobRead::~ActAfterJobRead() { platform::SetFileSystemForTesting(nullptr); }

void ActAfterJobRead::Moment() {
  if (!jobRead_ || acted_) return;
  // Set before the action runs, so file calls the action makes through this object cannot start it
  // again.
  acted_ = true;
  action_();
}

platform::FileId ActAfterJobRead::Open(const char16_t* path, platform::FileMode mode) {
  Moment();
  platform::FileId file = native().Open(path, mode);
  const bool read = mode == platform::FileMode::Read || mode == platform::FileMode::ReadNoLink;
  if (file != -1 && read && path && jobPath_ == path) jobFiles_.insert(file);
  return file;
}

int64_t ActAfterJobRead::Read(platform::FileId file, void* buffer, size_t size) {
  const int64_t n = native().Read(file, buffer, size);
  if (n == 0 && jobFiles_.count(file) > 0) jobRead_ = true;
  return n;
}

bool ActAfterJobRead::Close(platform::FileId file) {
  // The system may reuse a closed id, and another file's end would then count as the job's.
  jobFiles_.erase(file);
  return native().Close(file);
}

}  // namespace jex::test
