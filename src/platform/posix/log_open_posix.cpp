// Opening the log file and the debug output file without following a link or
// writing into something that is not the user's own regular file.
#include "platform/posix/log_open_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file.h"
#include "platform/posix/errno_mapping.h"
#include "platform/system.h"

namespace jex::platform {

namespace posix_log {

namespace {

int Refuse(int fd, uint32_t* error, uint32_t code) {
  if (fd >= 0) close(fd);
  *error = code;
  return -1;
}

}  // namespace

int OpenForAppend(const char* path, bool empty, uint32_t* error) {
  if (!path || !*path) return Refuse(-1, error, kErrorPathNotFound);
  // No O_TRUNC here: the checks below come first, so a file that is refused
  // keeps its contents. O_NONBLOCK makes a FIFO without a reader fail at once
  // (ENXIO) instead of waiting for one.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int code = errno;
    // ELOOP: the name is a symbolic link; ENXIO: a FIFO nobody reads.
    if (code == ELOOP || code == ENXIO) return Refuse(-1, error, kErrorAccessDenied);
    return Refuse(-1, error, ErrorFromOpenErrno(code, path));
  }
  struct stat st{};
  if (fstat(fd, &st) != 0) return Refuse(fd, error, ErrorFromErrno(errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return Refuse(fd, error, kErrorAccessDenied);
  // A regular file never blocks; the flag only guarded the open.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Refuse(fd, error, ErrorFromErrno(errno));
  if (empty && ftruncate(fd, 0) != 0) return Refuse(fd, error, ErrorFromErrno(errno));
  return fd;
}

}  // namespace posix_log

FileId OpenLogForAppend(const char16_t* path, bool empty) {
  size_t length = 0;
  while (path && path[length]) ++length;
  std::string narrow;
  if (length == 0 || !WideToNarrow(path, length, &narrow)) {
    SetLastError(kErrorPathNotFound);
    return -1;
  }
  uint32_t error = 0;
  int fd = posix_log::OpenForAppend(narrow.c_str(), empty, &error);
  if (fd < 0) SetLastError(error);
  return fd;
}

}  // namespace jex::platform
