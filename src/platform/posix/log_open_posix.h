#pragma once
// The safe open of the log file and of the debug output file on Linux.
#include <cstdint>

namespace jex::platform::posix_log {

// A descriptor open for appending to the regular file at `path` that the
// process's user owns (made 0600 when it is new), or -1 with the error in
// *error: a symbolic link, a FIFO, a device or another user's file is refused
// with 5 and left as it was. With `empty`, the file is emptied after the checks.
int OpenForAppend(const char* path, bool empty, uint32_t* error);

}  // namespace jex::platform::posix_log
