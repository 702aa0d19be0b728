#pragma once
// A file-system double that hands every call to the native backend; a test
// derives from it and overrides only the calls it fails, counts or times.
// Installing it (SetFileSystemForTesting) is the test's own step.
#include <string>

#include "platform/file.h"

namespace jex::test {

class PassThroughFiles : public platform::FileSystem {
 public:
  static platform::FileSystem& native() { return platform::NativeFiles(); }

  platform::FileId Open(const char16_t* path, platform::FileMode mode) override { return native().Open(path, mode); }
  int64_t Read(platform::FileId file, void* buffer, size_t size) override { return native().Read(file, buffer, size); }
  bool Write(platform::FileId file, const void* data, size_t size) override {
    return native().Write(file, data, size);
  }
  int64_t Size(platform::FileId file) override { return native().Size(file); }
  bool Seek(platform::FileId file, int64_t offset) override { return native().Seek(file, offset); }
  bool SeekEnd(platform::FileId file) override { return native().SeekEnd(file); }
  bool Close(platform::FileId file) override { return native().Close(file); }
  bool Move(const char16_t* from, const char16_t* to) override { return native().Move(from, to); }
  bool Remove(const char16_t* path) override { return native().Remove(path); }
  platform::FileId CreateUnique(const char16_t* prefix, std::u16string* path) override {
    return native().CreateUnique(prefix, path);
  }
  bool MoveOpen(platform::FileId file, const char16_t* path, const char16_t* to) override {
    return native().MoveOpen(file, path, to);
  }
  bool RemoveOpen(platform::FileId file, const char16_t* path) override { return native().RemoveOpen(file, path); }
  bool CopyAccess(platform::FileId source, platform::FileId target) override {
    return native().CopyAccess(source, target);
  }
};

}  // namespace jex::test
