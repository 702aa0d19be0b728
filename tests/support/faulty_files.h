#pragma once
// The native file system with failures injected for files whose name begins
// with a given text ("temp.bin" for the rewrites' scratch files, "job.gcode"
// for the job): open, create, read, write or close failures, and a failing
// move into place.
#include <map>
#include <string>

#include "support/pass_through_files.h"

namespace jex::test {

class FaultyFiles final : public PassThroughFiles {
 public:
  FaultyFiles() { platform::SetFileSystemForTesting(this); }
  ~FaultyFiles() override { platform::SetFileSystemForTesting(nullptr); }
  FaultyFiles(const FaultyFiles&) = delete;
  FaultyFiles& operator=(const FaultyFiles&) = delete;

  std::u16string failOpenFor;   // opens for writing and creations fail
  std::u16string failReadFor;
  std::u16string failWriteFor;
  int writesBeforeFailure = 0;  // a disk that fills up part-way
  std::u16string failCloseFor;
  bool failMove = false;        // renames and moves into place fail

  platform::FileId Open(const char16_t* path, platform::FileMode mode) override;
  platform::FileId CreateUnique(const char16_t* prefix, std::u16string* path) override;
  int64_t Read(platform::FileId file, void* buffer, size_t size) override;
  bool Write(platform::FileId file, const void* data, size_t size) override;
  bool Close(platform::FileId file) override;
  bool Move(const char16_t* from, const char16_t* to) override;
  bool MoveOpen(platform::FileId file, const char16_t* path, const char16_t* to) override;

 private:
  bool Matches(platform::FileId file, const std::u16string& name) const;
  void Track(platform::FileId file, const std::u16string& path);

  std::map<platform::FileId, std::u16string> paths_;
  std::map<platform::FileId, int> writes_;
};

// Whether the last part of `path` begins with `name` (false for an empty name).
bool NameBeginsWith(const std::u16string& path, const std::u16string& name);

}  // namespace jex::test
