#include "job_read_moment.h"

namespace jex::test {

ActAfterJobRead::ActAfterJobRead(std::u16string jobPath, std::function<void()> action)
    : jobPath_(std::move(jobPath)), action_(std::move(action)) {
  platform::SetFileSystemForTesting(this);
}

ActAfterJobRead::~ActAfterJobRead() { platform::SetFileSystemForTesting(nullptr); }

void ActAfterJobRead::Moment() {
  if (!jobRead_ || acted_) return;
  acted_ = true;
  action_();
}

platform::FileId ActAfterJobRead::Open(const char16_t* path, platform::FileMode mode) {
  Moment();
  platform::FileId file = native().Open(path, mode);
  if (file != -1 && mode == platform::FileMode::Read && path && jobPath_ == path) jobFiles_.insert(file);
  return file;
}

bool ActAfterJobRead::Close(platform::FileId file) {
  if (jobFiles_.erase(file) > 0) jobRead_ = true;
  return native().Close(file);
}

}  // namespace jex::test
