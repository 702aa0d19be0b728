// Files on Linux: wide paths converted to UTF-8, plain descriptors.
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "platform/file.h"
#include "platform/posix/errno_mapping.h"
#include "platform/system.h"
#include "platform/unique_name.h"

namespace jex::platform {

namespace {

bool PathToNarrow(const char16_t* path, std::string* out) {
  if (!path || !*path) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  size_t length = 0;
  while (path[length]) ++length;
  if (!WideToNarrow(path, length, out)) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  return true;
}

bool CopyFileBytes(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0) ok = false;
  return ok;
}

constexpr int kCreateAttempts = 100;

std::u16string RandomName() {
  UniqueNameBytes bytes;
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    FillUniqueNameBytes(bytes, static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                                   (static_cast<uint64_t>(getpid()) << 48));
  }
  return UniqueNameFromBytes(bytes);
}

// FileMode::ReadNoLink. O_NOFOLLOW refuses a symbolic link in the last place
// (ELOOP) and O_NONBLOCK keeps a FIFO from waiting for a writer; what opened
// must then be a regular file, which never blocks, so the flag is dropped.
FileId OpenNoLink(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno == ELOOP ? kErrorStoppedOnSymlink : ErrorFromOpenErrno(errno, path.c_str()));
    return -1;
  }
  struct stat st{};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  return fd;
}

class PosixFiles final : public FileSystem {
 public:
  FileId Open(const char16_t* path, FileMode mode) override {
    std::string narrow;
    if (!PathToNarrow(path, &narrow)) return -1;
    if (mode == FileMode::ReadNoLink) return OpenNoLink(narrow);
    int flags = O_CLOEXEC;
    switch (mode) {
      case FileMode::Read: flags |= O_RDONLY; break;
      case FileMode::Write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
      case FileMode::ReadUpdate: flags |= O_RDWR; break;
      case FileMode::LogCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
      case FileMode::ReadNoLink: break;
    }
    int fd = open(narrow.c_str(), flags, 0644);
    if (fd < 0) {
      SetLastError(ErrorFromOpenErrno(errno, narrow.c_str()));
      return -1;
    }
    struct stat st{};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      SetLastError(kErrorAccessDenied);
      return -1;
    }
    return fd;
  }

  int64_t Read(FileId file, void* buffer, size_t size) override {
    for (;;) {
      ssize_t n = read(static_cast<int>(file), buffer, size);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      return -1;
    }
  }

  bool Write(FileId file, const void* data, size_t size) override {
    auto bytes = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = write(static_cast<int>(file), bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        SetLastErrorFromErrno();
        return false;
      }
      bytes += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int64_t Size(FileId file) override {
    struct stat st{};
    if (fstat(static_cast<int>(file), &st) != 0) {
      SetLastErrorFromErrno();
      return -1;
    }
    return st.st_size;
  }

  bool Seek(FileId file, int64_t offset) override {
    if (lseek(static_cast<int>(file), offset, SEEK_SET) < 0) {
      SetLastErrorFromErrno();
      return false;
    }
    return true;
  }

  bool SeekEnd(FileId file) override {
    if (lseek(static_cast<int>(file), 0, SEEK_END) < 0) {
      SetLastErrorFromErrno();
      return false;
    }
    return true;
  }

  bool Close(FileId file) override {
    if (close(static_cast<int>(file)) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    return true;
  }

  bool Move(const char16_t* from, const char16_t* to) override {
    std::string a, b;
    if (!PathToNarrow(from, &a) || !PathToNarrow(to, &b)) return false;
    if (rename(a.c_str(), b.c_str()) == 0) return true;
    // Another file system: copy, then remove the original (MOVEFILE_COPY_ALLOWED).
    if (errno == EXDEV && CopyFileBytes(a, b) && unlink(a.c_str()) == 0) return true;
    SetLastErrorFromErrno();
    return false;
  }

  bool Remove(const char16_t* path) override {
    std::string narrow;
    if (!PathToNarrow(path, &narrow)) return false;
    if (unlink(narrow.c_str()) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    return true;
  }

  FileId CreateUnique(const char16_t* prefix, std::u16string* path) override {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      *path = prefix ? prefix : u"";
      *path += RandomName();
      std::string narrow;
      if (!PathToNarrow(path->c_str(), &narrow)) return -1;
      // O_EXCL refuses any name that exists, a link included; O_NOFOLLOW says
      // the same once more for a link in the last place.
      int fd = open(narrow.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) return fd;
      if (errno == EEXIST) continue;
      SetLastError(ErrorFromOpenErrno(errno, narrow.c_str()));
      return -1;
    }
    SetLastError(ErrorFromErrno(EEXIST));
    return -1;
  }

  bool MoveOpen(FileId, const char16_t* path, const char16_t* to) override {
    // The names are exchanged and the old file's new name removed, which is a
    // replacement as atomic as rename()'s; but ext4 flushes a file renamed
    // over another (auto_da_alloc) and makes the caller wait for it, which an
    // exchange does not. Either way the name `to` itself is replaced: a link
    // standing there is never followed. Both names are in one folder.
    std::string a, b;
    if (!PathToNarrow(path, &a) || !PathToNarrow(to, &b)) return false;
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
      struct stat st{};
      // What now has the scratch name is the former file (a directory would
      // not have been exchanged with a file by a caller that checks).
      if (lstat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        SetLastError(kErrorAccessDenied);
        return false;
      }
      unlink(a.c_str());
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOENT && errno != ENOTSUP) {
      SetLastErrorFromErrno();
      return false;
    }
    if (rename(a.c_str(), b.c_str()) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    return true;
  }

  bool RemoveOpen(FileId, const char16_t* path) override { return Remove(path); }

  bool CopyAccess(FileId source, FileId target) override {
    struct stat st{};
    if (fstat(static_cast<int>(source), &st) != 0 ||
        fchmod(static_cast<int>(target), st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    return true;
  }
};

FileSystem* installedFiles = nullptr;

}  // namespace

// Made on first use and never destroyed: files that static objects close at
// exit (the log) still find it.
FileSystem& NativeFiles() {
  static FileSystem* native = new PosixFiles;
  return *native;
}
FileSystem& Files() { return installedFiles ? *installedFiles : NativeFiles(); }
void SetFileSystemForTesting(FileSystem* files) { installedFiles = files; }
bool OpenFilesCanBeReplaced() { return true; }

}  // namespace jex::platform
