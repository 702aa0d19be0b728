#pragma once
// The native file system with one action run at the moment an attacker who
// watches a job's folder would act: once the host has read the job file to
// its end, just before its next call that opens, creates, seeks, moves or
// removes a file, which is before it reads back or puts in place what it
// wrote from the job.
#include <functional>
#include <set>
#include <string>

#include "support/pass_through_files.h"

namespace jex::test {

class ActAfterJobRead final : public PassThroughFiles {
 public:
  ActAfterJobRead(std::u16string jobPath, std::function<void()> action);
  ~ActAfterJobRead() override;
  ActAfterJobRead(const ActAfterJobRead&) = delete;
  ActAfterJobRead& operator=(const ActAfterJobRead&) = delete;

  bool acted() const { return acted_; }

  platform::FileId Open(const char16_t* path, platform::FileMode mode) override;
  int64_t Read(platform::FileId file, void* buffer, size_t size) override;
  bool Close(platform::FileId file) override;
  bool Seek(platform::FileId file, int64_t offset) override {
    Moment();
    return native().Seek(file, offset);
  }
  bool SeekEnd(platform::FileId file) override {
    Moment();
    return native().SeekEnd(file);
  }
  bool Move(const char16_t* from, const char16_t* to) override {
    Moment();
    return native().Move(from, to);
  }
  bool Remove(const char16_t* path) override {
    Moment();
    return native().Remove(path);
  }
  platform::FileId CreateUnique(const char16_t* prefix, std::u16string* path) override {
    Moment();
    return native().CreateUnique(prefix, path);
  }
  bool MoveOpen(platform::FileId file, const char16_t* path, const char16_t* to) override {
    Moment();
    return native().MoveOpen(file, path, to);
  }
  bool RemoveOpen(platform::FileId file, const char16_t* path) override {
    Moment();
    return native().RemoveOpen(file, path);
  }

 private:
  void Moment();

  std::u16string jobPath_;
  std::function<void()> action_;
  std::set<platform::FileId> jobFiles_;
  bool jobRead_ = false;
  bool acted_ = false;
};

}  // namespace jex::test
