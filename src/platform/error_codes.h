#pragma once
// Error numbers with the meanings the core relies on. Each backend maps its own
// failures onto these and passes any other failure on with a code of its own,
// which the core only writes to the log.
#include <cstdint>

namespace jex::platform {

enum : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,    // the device or file is absent
  kErrorPathNotFound = 3,    // the path is empty or invalid
  kErrorAccessDenied = 5,    // held open by another handle
  kErrorInvalidHandle = 6,   // a closed or stale handle
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorGenFailure = 31,
  kErrorHandleEof = 38,      // a file ended before the bytes expected of it
  kErrorNotSupported = 50,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,    // the other end hung up
  kErrorMoreData = 234,      // a value larger than the buffer
  kErrorNoMoreItems = 259,   // no further subkey
  kErrorStoppedOnSymlink = 681,  // a name that is a link, where links are refused
  kErrorOperationAborted = 995,
  kErrorIoIncomplete = 996,  // the overlapped operation has not finished yet
  kErrorIoPending = 997,     // the operation goes on in the background
  kErrorDeviceIo = 1117,
  kErrorNotFound = 1168,     // no such operation (a cancel of one that has ended)
};

// The error code of the calling thread's last failed platform call, captured at
// the moment of failure (the GetLastError model).
uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace jex::platform
