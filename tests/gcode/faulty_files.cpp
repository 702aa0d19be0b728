/*
 * Passes file calls on to the native implementation unless a configured fault makes them fail.
 * Open records the path under the file's id, later calls match its ending against a fault's name,
 * and Close forgets it.
 */
#include "faulty_files.h"

namespace jex::test {

namespace {

bool EndsWith(const std::u16string& text, const std::u16string& end) {
  // An empty name matches nothing, so a fault without a name stays off.
  return !end.empty() && text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool FaultyFiles::Matches(platform::FileId file, const std::u16string& name) const {
  auto it = paths_.find(file);
  return it != paths_.end() && EndsWith(it->second, name);
}

platform::FileId FaultyFiles::Open(const char16_t* path, platform::FileMode mode) {
  if (mode != platform::FileMode::Read && EndsWith(path, failOpenFor)) return -1;
  platform::FileId id = native().Open(path, mode);
  if (id != -1) {
    paths_[id] = path;
    writes_[id] = 0;
  }
  return id;
}

int64_t FaultyFiles::Read(platform::FileId file, void* buffer, size_t size) {
  if (Matches(file, failReadFor)) return -1;
  return native().Read(file, buffer, size);
}

bool FaultyFiles::Write(platform::FileId file, const void* data, size_t size) {
  // With writesBeforeFailure at 1, the first matching write sees count 0 and passes; the second
  // sees 1 and fails.
  if (Matches(file, failWriteFor) && writes_[file]++ >= writesBeforeFailure) return false;
  return native().Write(file, data, size);
}

bool FaultyFiles::Close(platform::FileId file) {
  // Must be decided before the path is erased; the native close runs even when failure is
  // reported.
  bool fail = Matches(file, failCloseFor);
  paths_.erase(file);
  writes_.erase(file);
  bool closed = native().Close(file);
  return closed && !fail;
}

bool FaultyFiles::Move(const char16_t* from, const char16_t* to) {
  if (failMove) return false;
  return native().Move(from, to);
}

}  // namespace jex::test
