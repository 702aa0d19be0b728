#pragma once
// errno values mapped onto the platform error meanings the core relies on.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/error_codes.h"

namespace jex::platform {

inline uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case 0: return kErrorSuccess;
    case ENOENT: case ENODEV: case ENXIO: return kErrorFileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: case EINVAL: return kErrorPathNotFound;
    case EACCES: case EPERM: case EBUSY: case EWOULDBLOCK: case EISDIR: case EROFS: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EPIPE: case EIO: return kErrorBrokenPipe;
    case ENOSPC: return 112;  // ERROR_DISK_FULL
    case EEXIST: return 80;   // ERROR_FILE_EXISTS
    default: return kErrorGenFailure;
  }
}

inline void SetLastErrorFromErrno() { SetLastError(ErrorFromErrno(errno)); }

// The error of an open of `path` that failed with `error`. As on Windows, a
// missing folder is "path not found", a missing file in an existing folder
// "file not found".
inline uint32_t ErrorFromOpenErrno(int error, const char* path) {
  if (error == ENOENT) {
    const char* cut = std::strrchr(path, '/');
    if (cut) {
      const std::string parent = cut == path ? std::string("/") : std::string(path, cut);
      struct stat st{};
      if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrorPathNotFound;
    }
  }
  return ErrorFromErrno(error);
}

}  // namespace jex::platform
