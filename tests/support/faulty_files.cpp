/*
 * Passes file calls to the native backend but makes chosen ones fail by file name. Open and
 * CreateUnique record each new id with its path through Track, and Read, Write and Close look the
 * id up through Matches. Moves ignore names and obey one switch.
 */
#include "support/faulty_files.h"

namespace jex::test {

// An empty name matches nothing, which keeps an unset failure switched off. For "out/temp.bin7"
// and "temp.bin", start is 4 and the eight units from there compare equal.
bool NameBeginsWith(const std::u16string& path, const std::u16string& name) {
  if (name.empty()) return false;
  const size_t cut = path.find_last_of(u"/\\");
  const size_t start = cut == std::u16string::npos ? 0 : cut + 1;
  return path.compare(start, name.size(), name) == 0;
}

bool FaultyFiles::Matches(platform::FileId file, const std::u16string& name) const {
  auto it = paths_.find(file);
  return it != paths_.end() && NameBeginsWith(it->second, name);
}

// The count restarts at zero because the system can reuse an id after a close.
void FaultyFiles::Track(platform::FileId file, const std::u16string& path) {
  if (file == -1) return;
  paths_[file] = path;
  writes_[file] = 0;
}

platform::FileId FaultyFiles::Open(const char16_t* path, platform::FileMode mode) {
  const bool read = mode == platform::FileMode::Read || mode == platform::FileMode::ReadNoLink;
  if (!read && NameBeginsWith(path, failOpenFor)) return -1;
  platform::FileId id = native().Open(path, mode);
  Track(id, path);
  return id;
}

platform::FileId FaultyFiles::CreateUnique(const char16_t* prefix, std::u16string* path) {
  if (NameBeginsWith(prefix, failOpenFor)) {
    *path = prefix;
    return -1;
  }
  platform::FileId id = native().CreateUnique(prefix, path);
  Track(id, *path);
  return id;
}

int64_t FaultyFiles::Read(platform::FileId file, void* buffer, size_t size) {
  if (Matches(file, failReadFor)) return -1;
  return native().Read(file, buffer, size);
}

bool FaultyFiles::Write(platform::FileId file, const void* data, size_t size) {
  // Only matching writes are counted: with writesBeforeFailure at 2, two succeed and the third
  // fails.
  if (Matches(file, failWriteFor) && writes_[file]++ >= writesBeforeFailure) return false;
  return native().Write(file, data, size);
}

bool FaultyFiles::Close(platform::FileId file) {
  // Must be asked before the path is erased; the native close still runs, so an injected failure
  // leaks no descriptor.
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

bool FaultyFiles::MoveOpen(platform::FileId file, const char16_t* path, const char16_t* to) {
  if (failMove) return false;
  return native().MoveOpen(file, path, to);
}

}  // namespace jex::test
