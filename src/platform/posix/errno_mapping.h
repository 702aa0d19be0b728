#pragma once
// errno values mapped onto the platform error meanings the core relies on.
#include <cerrno>
#include <cstdint>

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

}  // namespace jex::platform
