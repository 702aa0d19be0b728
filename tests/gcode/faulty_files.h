#pragma once
// The native file system with failures injected for files whose path ends in a
// given name: open, read, write or close failures, and a failing rename.
#include <map>
#include <string>

#include "platform/file.h"

namespace jex::test {

class FaultyFiles final : public platform::FileSystem {
 public:
  FaultyFiles() { platform::SetFileSystemForTesting(this); }
  ~FaultyFiles() override { platform::SetFileSystemForTesting(nullptr); }
  FaultyFiles(const FaultyFiles&) = delete;
  FaultyFiles& operator=(const FaultyFiles&) = delete;

  std::u16string failOpenFor;   // opens for writing fail
  std::u16string failReadFor;
  std::u16string failWriteFor;
  int writesBeforeFailure = 0;  // a disk that fills up part-way
  std::u16string failCloseFor;
  bool failMove = false;

  platform::FileId Open(const char16_t* path, platform::FileMode mode) override;
  int64_t Read(platform::FileId file, void* buffer, size_t size) override;
  bool Write(platform::FileId file, const void* data, size_t size) override;
  int64_t Size(platform::FileId file) override { return native().Size(file); }
  bool Seek(platform::FileId file, int64_t offset) override { return native().Seek(file, offset); }
  bool SeekEnd(platform::FileId file) override { return native().SeekEnd(file); }
  bool Close(platform::FileId file) override;
  bool Move(const char16_t* from, const char16_t* to) override;
  bool Remove(const char16_t* path) override { return native().Remove(path); }

 private:
  static platform::FileSystem& native() { return platform::NativeFiles(); }
  bool Matches(platform::FileId file, const std::u16string& name) const;

  std::map<platform::FileId, std::u16string> paths_;
  std::map<platform::FileId, int> writes_;
};

}  // namespace jex::test
