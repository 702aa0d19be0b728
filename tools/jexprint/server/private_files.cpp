/*
 * Works on files and folders through open descriptors, so that what was checked is also what is
 * used. Opening something that exists follows one path: open it without following a link, fstat
 * the descriptor, turn the result into a reason with OwnFolderProblem or PrivateFileProblem, and
 * hand the descriptor out only when that reason is empty. The functions ending in At take names
 * relative to an open folder, so moving that folder meanwhile does not redirect them. Apart from a
 * per-thread random generator for temporary names, nothing is kept between calls.
 */
#include "private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace jexprint::server {

namespace {

// The mask drops the file type bits and keeps the permission, set-id and sticky bits: 0100644
// becomes "0644". Four octal digits and the terminator fit the buffer.
std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string KindText(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

}  // namespace

bool ListFolderAt(int folderFd, std::vector<std::string>& names) {
  // closedir closes the descriptor that fdopendir took, so the listing gets a duplicate and the
  // caller's folderFd stays open.
  const int copy = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* listing = fdopendir(copy);
  if (!listing) {
    close(copy);
    return false;
  }
  // The duplicate shares its read position with folderFd. Without the rewind, a second listing of
  // the same descriptor would start where the first ended and find nothing.
  rewinddir(listing);
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // Names are appended; whatever the caller already had in the vector stays.
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return true;
}

std::string UserText(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const std::string number = "uid " + std::to_string(uid);
  // A user without an entry, or a failed lookup, still gives usable text: the bare number, such as
  // "uid 1000".
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return number;
  // pw_name points into buffer, so the name is copied into the result before the buffer goes.
  return "user " + std::string(found->pw_name) + " (" + number + ")";
}

std::string MakePrivateDirs(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  const fs::path parent = fs::path(path).parent_path();
  // Ends the recursion: a relative name of one part has an empty parent, and the parent of "/" is
  // "/" itself.
  if (!parent.empty() && parent != fs::path(path)) {
    if (std::string error = MakePrivateDirs(parent.string()); !error.empty()) return error;
  }
  // EEXIST counts as success because another process may create the folder after the look above.
  // It also covers a trailing slash: for "a/b/" the parent "a/b" is made first, and then this call
  // finds it there.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot create the folder '" + path + "': " + std::strerror(errno);
  return {};
}

std::string OwnFolderProblem(const struct stat& info, const std::string& path, const std::string& role) {
  if (!S_ISDIR(info.st_mode)) return role + " '" + path + "' is " + KindText(info.st_mode) + ", not a folder";
  if (info.st_uid != geteuid())
    return role + " '" + path + "' belongs to " + UserText(info.st_uid) + ", not to the server's user (" +
           UserText(geteuid()) + "); the server uses only folders of its own there and changes no other user's";
  // Only write access counts here: 0755 & 022 is 0 and passes, while 0775 & 022 is 020 and is
  // refused.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return role + " '" + path + "' may be written by other users (mode " + ModeText(info.st_mode) +
           "), so what is in it may not be the server's; check it and make it private (chmod 700)";
  return {};
}

std::string PrivateFileProblem(const struct stat& info, const std::string& path, const std::string& what) {
  if (!S_ISREG(info.st_mode)) return what + " '" + path + "' is " + KindText(info.st_mode) + ", not a regular file";
  if (info.st_uid != geteuid())
    return what + " '" + path + "' belongs to " + UserText(info.st_uid) + ", not to the server's user (" +
           UserText(geteuid()) + ")";
  // A count of 0 is refused too: the file was deleted between being opened and being looked at.
  if (info.st_nlink != 1)
    return what + " '" + path + "' has " + std::to_string(info.st_nlink) +
           " names (hard links); the server uses only a file of its own with one name";
  // Stricter than for folders, since read access alone is refused: 0640 & 077 is 040. Modes 0600
  // and 0400 pass.
  if ((info.st_mode & 077) != 0)
    return what + " '" + path + "' may be used by other users (mode " + ModeText(info.st_mode) +
           "); make it private to the server's user (chmod 600)";
  return {};
}

PrivateFile OpenPrivateFile(const std::string& path, PrivateOpen how, const std::string& what, bool* missing) {
  PrivateFile file;
  if (missing) *missing = false;
  const int access = how == PrivateOpen::ReadExisting ? O_RDONLY : (O_WRONLY | O_APPEND);
  const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  file.fd.reset(open(path.c_str(), flags));
  // The first open goes without O_CREAT, so that `created` is true only for a file made by this
  // call. If the name appears between the two opens, O_EXCL fails with EEXIST and the file is not
  // taken for a new one.
  if (!file.fd && errno == ENOENT && how == PrivateOpen::AppendOrCreate) {
    file.fd.reset(open(path.c_str(), flags | O_CREAT | O_EXCL, 0600));
    file.created = static_cast<bool>(file.fd);
  }
  if (!file.fd) {
    // Saved at once, because the lstat below may overwrite errno.
    const int code = errno;
    struct stat info {};
    // After AppendOrCreate, ENOENT comes from the second open, so it is a folder on the way that
    // is missing, not just the file.
    if (code == ENOENT && missing) *missing = true;
    // ELOOP: a link; ENXIO: a FIFO without a reader (or a device); EISDIR: a
    // folder. Say what is there.
    if ((code == ELOOP || code == ENXIO || code == EWOULDBLOCK || code == EISDIR) && lstat(path.c_str(), &info) == 0)
      file.error = what + " '" + path + "' is " + KindText(info.st_mode) + ", not a regular file";
    else
      file.error = "cannot open " + what + " '" + path + "': " + std::strerror(code);
    return file;
  }
  struct stat info {};
  if (fstat(file.fd.get(), &info) != 0) {
    file.error = "cannot read " + what + " '" + path + "': " + std::strerror(errno);
  } else {
    file.error = PrivateFileProblem(info, path, what);
  }
  if (!file.error.empty()) {
    // Keeps the rule that a result with an error carries no descriptor.
    file.fd.reset();
    return file;
  }
  // A regular file: blocking I/O from here on.
  const int status = fcntl(file.fd.get(), F_GETFL);
  // Clears one flag from those read back instead of setting a fresh value, which would also drop
  // O_APPEND.
  if (status >= 0) fcntl(file.fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return file;
}

PrivateFile CreatePrivateFile(const std::string& path, const std::string& what) {
  PrivateFile file;
  file.fd.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!file.fd) {
    file.error = "cannot create " + what + " '" + path + "': " + std::strerror(errno);
    return file;
  }
  file.created = true;
  return file;
}

OwnedFd OpenOwnFolderAt(int parentFd, const std::string& name, const std::string& path, const std::string& role,
                        std::string& error) {
  OwnedFd folder(openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!folder) {
    const int code = errno;
    // A link opened with both O_DIRECTORY and O_NOFOLLOW may give either code, so the entry itself
    // is examined to name its kind.
    if ((code == ELOOP || code == ENOTDIR) && fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      error = role + " '" + path + "' is " + KindText(info.st_mode) + ", not a folder";
    else
      error = "cannot open " + role + " '" + path + "': " + std::strerror(code);
    return folder;
  }
  if (fstat(folder.get(), &info) != 0) {
    error = "cannot check " + role + " '" + path + "': " + std::strerror(errno);
  } else {
    error = OwnFolderProblem(info, path, role);
    // Readable by others, but nobody else could put anything in it.
    if (error.empty() && (info.st_mode & 077) != 0 && fchmod(folder.get(), info.st_mode & 07700) != 0)
      error = "cannot make " + role + " '" + path + "' private: " + std::strerror(errno);
  }
  if (!error.empty()) folder.reset();
  return folder;
}

std::optional<std::string> ReadSmallFileAt(int folderFd, const std::string& name, size_t limit) {
  OwnedFd fd(openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > limit)
    return std::nullopt;
  std::string text;
  char block[8192];
  // The size from fstat may be out of date if the file grows while being read, so the limit is
  // checked again here. With a limit of 10, a file of 10 bytes is read and then returned at end of
  // file; one that has grown to 11 ends the loop and gives nullopt.
  while (text.size() <= limit) {
    const ssize_t n = read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(block, static_cast<size_t>(n));
  }
  return std::nullopt;
}

int CopyFileAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  OwnedFd source(openat(fromFolder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (!source) return errno;
  if (fstat(source.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  OwnedFd target(openat(toFolder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!target) return errno;
  // The code arrives as an argument, evaluated before the cleanup calls can change errno.
  const auto fail = [&](int code) {
    target.reset();
    unlinkat(toFolder, to.c_str(), 0);
    return code;
  };
  // copy_file_range lets the file system copy without the bytes passing
  // through here; where it cannot, a plain read and write loop does.
  bool plain = false;
  std::vector<char> block;
  while (true) {
    ssize_t n = 0;
    if (!plain) {
      // Null offsets make the call advance both descriptors' own positions, so a switch to the
      // plain loop carries on where this stopped.
      n = copy_file_range(source.get(), nullptr, target.get(), nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        block.resize(1 << 20);
        continue;
      }
    } else {
      n = read(source.get(), block.data(), block.size());
      if (n > 0) {
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = write(target.get(), block.data() + done, static_cast<size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          // A write that returns 0 sets no errno, so EIO stands in for it.
          if (w <= 0) return fail(w == 0 ? EIO : errno);
          done += w;
        }
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
  }
  if (fsync(target.get()) != 0) return fail(errno);
  // Released and closed by hand because close can report a late write error, which would otherwise
  // be lost.
  if (close(target.release()) != 0) return fail(errno);
  return 0;
}

bool RemoveTreeAt(int dirFd, const std::string& name) {
  // A file, a link, a socket or a FIFO goes by its name alone.
  if (unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  // On Linux, unlinkat without AT_REMOVEDIR answers EISDIR for a folder; other codes are real
  // failures.
  if (errno != EISDIR) return false;
  OwnedFd folder(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return errno == ENOENT;
  std::vector<std::string> names;
  if (!ListFolderAt(folder.get(), names)) return false;
  bool removed = true;
  // The call stands before `&& removed` so that one failure does not keep the remaining entries
  // from being tried. Each level of nesting holds a descriptor open during the recursion.
  for (const std::string& entry : names) removed = RemoveTreeAt(folder.get(), entry) && removed;
  if (!removed) return false;
  return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

int WriteFileAtomicallyAt(int dirFd, const std::string& name, const std::string& bytes, unsigned mode,
                          std::string& error) {
  static thread_local std::mt19937 random{std::random_device{}()};
  // The temporary file lies in the same folder as its target, since a rename cannot cross file
  // systems. Should the random name be taken, O_EXCL fails with EEXIST and leaves the other file
  // untouched.
  const std::string temporary = name + ".tmp" + std::to_string(random());
  OwnedFd fd(openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode)));
  if (!fd) {
    const int code = errno;
    error = "cannot create '" + temporary + "': " + std::strerror(code);
    return code;
  }
  const auto fail = [&](const char* step) {
    // Taken first, as closing and unlinking may change errno.
    const int code = errno;
    error = std::string("cannot ") + step + " '" + name + "': " + std::strerror(code);
    fd.reset();
    unlinkat(dirFd, temporary.c_str(), 0);
    return code;
  };
  // The mode asked for, whatever the umask.
  if (fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail("set the mode of");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return fail("write");
    }
    done += static_cast<size_t>(n);
  }
  // The rename publishes the file; its bytes must be on the disk first.
  if (fsync(fd.get()) != 0) return fail("store");
  if (close(fd.release()) != 0) return fail("store");
  if (renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) return fail("store");
  return 0;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode, std::string& error) {
  const fs::path file(path);
  // A bare name such as "state.json" has no parent path and is written in the current folder.
  const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
  OwnedFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    error = "cannot open the folder '" + folder + "': " + std::strerror(errno);
    return false;
  }
  if (WriteFileAtomicallyAt(dir.get(), file.filename().string(), bytes, mode, error) == 0) return true;
  // The inner message names only the file, so the folder is added here.
  error += " (in '" + folder + "')";
  return false;
}

}  // namespace jexprint::server
