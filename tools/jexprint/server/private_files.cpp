/*
 * Creates folders only their owner can enter, checks a folder for write access by others, and
 * replaces a file's content in one step. The functions share no state. Failures come back as text
 * that names the path: as the return value of the folder functions, in `error` from the writer.
 */
#include "private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace jexprint::server {

std::string MakePrivateDirs(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  // Parents come first: with only /a present, /a/b/c makes /a/b and then itself. The root is its
  // own parent, which is where the comparison stops.
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && parent != fs::path(path)) {
    if (std::string error = MakePrivateDirs(parent.string()); !error.empty()) return error;
  }
  // EEXIST passes, since another process may have made the folder after the check above.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot create the folder '" + path + "': " + std::strerror(errno);
  return {};
}

std::string RequireNotWritableByOthers(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "cannot read '" + path + "': " + std::strerror(errno);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  if (info.st_uid == geteuid() && chmod(path.c_str(), 0700) == 0) return {};
  return "'" + path + "' may be written by other users; make it private to the server's user (chmod 700)";
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode, std::string& error) {
  std::random_device random;
  const std::string temporary = path + ".tmp" + std::to_string(random());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    error = "cannot create '" + temporary + "': " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // A write may take fewer bytes than asked or be broken off by a signal; `done` keeps the place
  // to go on from.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write '" + temporary + "': " + std::strerror(errno);
      close(fd);
      unlink(temporary.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The rename publishes the file; its bytes must be on the disk first.
  if (fsync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot store '" + path + "': " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace jexprint::server
