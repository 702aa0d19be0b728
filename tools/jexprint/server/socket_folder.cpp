#include "socket_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "owned_fd.h"
#include "peer_credentials.h"
#include "private_files.h"

namespace fs = std::filesystem;

namespace jexprint::server {

namespace {

constexpr char kSocketName[] = "serve.sock";

// The service's group, for the system server's folder and socket; false
// when the system has none.
bool ServiceGroup(const ServerPaths& paths, gid_t& gid) {
  if (!paths.systemServer) return false;
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(kServiceAccount, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  gid = found->gr_gid;
  return true;
}

bool Answers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // EAGAIN: it listens, with a full queue.
  return fd && (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                errno == EAGAIN);
}

}  // namespace

std::string PrepareSocketFolder(const ServerPaths& paths, bool* inUse) {
  if (inUse) *inUse = false;
  const std::string& dir = paths.runtimeDir;
  const fs::path parent = fs::path(dir).parent_path();
  if (!parent.empty()) {
    if (std::string error = MakePrivateDirs(parent.string()); !error.empty()) return error;
    // Whoever may rename what is in the parent could swap the folder for one
    // of their own; a shared folder with the sticky bit (/tmp) lets nobody.
    struct stat above {};
    if (stat(parent.c_str(), &above) != 0)
      return "cannot check the folder '" + parent.string() + "': " + std::strerror(errno);
    if (above.st_uid != 0 && above.st_uid != geteuid())
      return "the control socket's folder '" + dir + "' is in '" + parent.string() + "', which belongs to " +
             UserText(above.st_uid);
    if ((above.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (above.st_mode & S_ISVTX) == 0)
      return "the control socket's folder '" + dir + "' is in '" + parent.string() +
             "', which other users may write to";
  }
  gid_t groupId = 0;
  const bool group = ServiceGroup(paths, groupId);
  const mode_t mode = group ? 0750 : 0700;
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    return "cannot create the folder '" + dir + "': " + std::strerror(errno);
  OwnedFd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!folder || fstat(folder.get(), &info) != 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      return "the control socket's folder '" + dir + "' is not a folder (a link or a file is in its place)";
    return "cannot open the control socket's folder '" + dir + "': " + std::strerror(errno);
  }
  if (info.st_uid != geteuid())
    return OwnFolderProblem(info, dir, "the control socket's folder");
  // This user's own folder: it holds nothing but what the server writes anew,
  // so a wider mode is put right.
  if (group && info.st_gid != groupId && fchown(folder.get(), static_cast<uid_t>(-1), groupId) != 0)
    return "cannot give the folder '" + dir + "' to group " + kServiceAccount + ": " + std::strerror(errno);
  if ((info.st_mode & 07777) != mode && fchmod(folder.get(), mode) != 0)
    return "cannot make the folder '" + dir + "' private: " + std::strerror(errno);

  struct stat socketInfo {};
  if (fstatat(folder.get(), kSocketName, &socketInfo, AT_SYMLINK_NOFOLLOW) != 0) return {};
  // Only a socket of this user is taken to be an earlier server's.
  if (!S_ISSOCK(socketInfo.st_mode) || socketInfo.st_uid != geteuid())
    return "'" + paths.socketFile + "' is in the way of the control socket and is not this user's socket";
  if (Answers(paths.socketFile)) {
    if (inUse) *inUse = true;
    return "a print server already listens on the control socket '" + paths.socketFile + "'";
  }
  if (unlinkat(folder.get(), kSocketName, 0) != 0)
    return "cannot remove the old control socket '" + paths.socketFile + "': " + std::strerror(errno);
  return {};
}

std::string FinishSocketFile(const ServerPaths& paths) {
  OwnedFd folder(open(paths.runtimeDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return "cannot open the control socket's folder '" + paths.runtimeDir + "': " + std::strerror(errno);
  struct stat info {};
  if (fstatat(folder.get(), kSocketName, &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid())
    return "'" + paths.socketFile + "' is not the server's socket";
  gid_t groupId = 0;
  const bool group = ServiceGroup(paths, groupId);
  if (group && fchownat(folder.get(), kSocketName, static_cast<uid_t>(-1), groupId, AT_SYMLINK_NOFOLLOW) != 0)
    return "cannot give the control socket to group " + std::string(kServiceAccount) + ": " + std::strerror(errno);
  // A socket is no link (checked above), and the folder is the server's alone.
  if (fchmodat(folder.get(), kSocketName, group ? 0660 : 0600, 0) != 0)
    return "cannot set the mode of the control socket: " + std::string(std::strerror(errno));
  return {};
}

}  // namespace jexprint::server
