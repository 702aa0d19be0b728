#pragma once
// Files named by wide paths, read and written as raw bytes. Every call goes
// through the FileSystem object so that tests can inject failures.
#include <cstddef>
#include <cstdint>
#include <string>

namespace jex::platform {

enum class FileMode {
  Read,         // existing file, reading
  Write,        // created or emptied, writing
  ReadUpdate,   // existing file, reading and writing, positioned at its start
  LogCreate,    // created or emptied, writing; others may only read it meanwhile
  // An existing regular file, reading, opened only if its name is not a link:
  // a symbolic link (Windows: any reparse point) in the last place of the
  // path is refused with kErrorStoppedOnSymlink, a FIFO, device or folder with
  // kErrorAccessDenied, and the open never waits for a FIFO's writer. For a
  // job in a folder that other users may write to, where a link planted under
  // the job's name would make the host read, and then put in the job's place,
  // a file of its own choosing.
  ReadNoLink,
};

// A backend file descriptor; -1 is none.
using FileId = intptr_t;

// The characters FileSystem::CreateUnique adds to a prefix.
constexpr size_t kUniqueNameLength = 8;

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // -1 with the error in GetLastError() on failure.
  virtual FileId Open(const char16_t* path, FileMode mode) = 0;
  // Bytes read, 0 at the end; -1 on failure.
  virtual int64_t Read(FileId file, void* buffer, size_t size) = 0;
  // True when all bytes were written.
  virtual bool Write(FileId file, const void* data, size_t size) = 0;
  virtual int64_t Size(FileId file) = 0;          // -1 on failure
  virtual bool Seek(FileId file, int64_t offset) = 0;  // from the start
  virtual bool SeekEnd(FileId file) = 0;
  virtual bool Close(FileId file) = 0;            // false when buffered data was lost
  // Renames `from` to `to`, replacing `to` (MoveFileExW with replace and copy).
  virtual bool Move(const char16_t* from, const char16_t* to) = 0;
  virtual bool Remove(const char16_t* path) = 0;

  // Files made beside a job. The job's folder may be one that other local
  // users can write to, so no such file is ever opened by a name that someone
  // else could have prepared, and none is opened by name again once made.
  //
  // Creates a new empty file named `prefix` and a random part, for reading and
  // writing: never an existing file and never through a link (POSIX:
  // O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600; Windows: CREATE_NEW, and the handle
  // checked to be a regular disk file, shared for reading only). `*path`
  // receives the name made (or the last name tried). -1 on failure.
  virtual FileId CreateUnique(const char16_t* prefix, std::u16string* path) = 0;
  // Gives the open file `file`, made as `path`, the name `to` in the same
  // folder, replacing what stands there; a link at `to` is replaced, never
  // followed. Windows renames the handle itself.
  virtual bool MoveOpen(FileId file, const char16_t* path, const char16_t* to) = 0;
  // Removes the open file `file`, made as `path`; it goes once it is closed.
  virtual bool RemoveOpen(FileId file, const char16_t* path) = 0;
  // Gives `target` the access rights of `source` (POSIX: its permission bits;
  // Windows: nothing, a new file takes its folder's rights).
  virtual bool CopyAccess(FileId source, FileId target) = 0;
};

FileSystem& Files();
void SetFileSystemForTesting(FileSystem* files);
FileSystem& NativeFiles();

// Whether a file may be replaced (MoveOpen) while it is open: POSIX yes, so
// a replaced file can be closed later and the space it gives back need not be
// waited for; Windows no, it must be closed first.
bool OpenFilesCanBeReplaced();

// An open file; closed when it goes out of scope.
class File {
 public:
  File() = default;
  static File Open(const char16_t* path, FileMode mode) {
    File f;
    f.id_ = Files().Open(path, mode);
    return f;
  }
  File(File&& other) noexcept : id_(other.id_) { other.id_ = -1; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      id_ = other.id_;
      other.id_ = -1;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  // A new file beside others (FileSystem::CreateUnique).
  static File CreateUnique(const char16_t* prefix, std::u16string* path) {
    File f;
    f.id_ = Files().CreateUnique(prefix, path);
    return f;
  }

  bool valid() const { return id_ != -1; }
  FileId id() const { return id_; }
  int64_t Read(void* buffer, size_t size) { return Files().Read(id_, buffer, size); }
  bool Write(const void* data, size_t size) { return Files().Write(id_, data, size); }
  int64_t Size() { return Files().Size(id_); }
  bool Seek(int64_t offset) { return Files().Seek(id_, offset); }
  bool SeekEnd() { return Files().SeekEnd(id_); }
  // Closes now; false when the close reported lost data.
  bool Close() {
    if (id_ == -1) return true;
    FileId id = id_;
    id_ = -1;
    return Files().Close(id);
  }

 private:
  FileId id_ = -1;
};

// Reads the whole file; false when it cannot be opened or read.
inline bool ReadWholeFile(const char16_t* path, std::string* bytes) {
  File file = File::Open(path, FileMode::Read);
  if (!file.valid()) return false;
  bytes->clear();
  int64_t size = file.Size();
  if (size > 0) bytes->reserve(static_cast<size_t>(size));
  char chunk[65536];
  for (;;) {
    int64_t n = file.Read(chunk, sizeof chunk);
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(chunk, static_cast<size_t>(n));
  }
}

// --- The diagnostic log's files ----------------------------------------------
// The log file and the debug output sit at paths a configuration or the
// environment names, often in a folder other users can write to, so they are
// opened only if the name is a regular file of the process's user (on Windows:
// a regular disk file) and never through a symbolic link or reparse point.
// A file made here is readable and writable by its owner only. The open never
// waits for a reader of a FIFO. Every write goes to the current end of the file,
// so processes that share the file never write over each other's lines.
// With `empty`, a file kept from an earlier run is emptied once it has passed
// the checks. -1 with the error in GetLastError() (5 for a name that is
// refused) on failure. The descriptor is a native one: use it with
// NativeFiles(), whatever a test has installed.
FileId OpenLogForAppend(const char16_t* path, bool empty);

}  // namespace jex::platform
