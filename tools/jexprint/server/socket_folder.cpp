#include "socket_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "private_files.h"

namespace jexprint::server {

std::string PrepareSocketFolder(const ServerPaths& paths) {
  if (std::string error = MakePrivateDirs(paths.runtimeDir); !error.empty()) return error;
  if (std::string error = RequireNotWritableByOthers(paths.runtimeDir); !error.empty()) return error;
  struct stat info {};
  if (lstat(paths.socketFile.c_str(), &info) != 0) return {};
  // Only a socket of this user is taken to be an earlier server's.
  if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid())
    return "'" + paths.socketFile + "' is in the way of the control socket and is not this user's socket";
  if (unlink(paths.socketFile.c_str()) != 0)
    return "cannot remove the old control socket '" + paths.socketFile + "': " + std::strerror(errno);
  return {};
}

}  // namespace jexprint::server
