/*
 * Creates folders and files below one root folder, following no symbolic link on the way.
 * TreeWriter::Open walks from "/" to the root one name at a time and keeps the last folder's
 * descriptor; MakeFolders and WriteFile go down from there through Descend. Each step opens a
 * single name relative to the folder already open, so renaming a folder already passed does not
 * redirect the walk. When run as root, the folders below "/" are also checked for other users'
 * access.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "host_system.h"
#include "tree_writer.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

constexpr unsigned kFolderMode = 0755;
constexpr unsigned kFileMode = 0644;

// Owns one descriptor, with -1 for none. A move leaves -1 behind, so that each descriptor is
// closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  // The added slash ends the last part, and empty parts are dropped: "/a//b" gives "a" and "b".
  // The parts "." and ".." are kept for OpenFolder to refuse.
  for (char ch : path + "/") {
    if (ch != '/') {
      part.push_back(ch);
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  return parts;
}

std::string Why(int error) { return std::strerror(error); }

// Opens `name` in `parent` as a folder without following a link, making it
// with `mode` when it is missing and `create` is set.
bool OpenFolder(int parent, const std::string& name, const std::string& shown, bool create, unsigned mode, Fd& out,
                std::string& error) {
  // O_NOFOLLOW does not stop "..", which is a real folder and would lead the walk out of the root.
  if (name == "." || name == "..") {
    error = "'" + shown + "' goes through '" + name + "'; give the folder's plain path";
    return false;
  }
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST is no failure: someone else made the name since the first try, and the second openat
    // applies the same conditions to it. A folder that was there from the start skips this block
    // and keeps its mode.
    if (mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) {
      error = "cannot create '" + shown + "': " + Why(errno);
      return false;
    }
    fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The mode as asked, not as the umask left it.
    if (fd >= 0) fchmod(fd, mode);
  }
  if (fd < 0) {
    // Kept aside because fstatat below may overwrite errno.
    const int why = errno;
    struct stat link {};
    // Opening a link with these flags can fail with either error, and ENOTDIR also stands for an
    // ordinary file, so the entry itself is examined to choose the message.
    if ((why == ELOOP || why == ENOTDIR) && fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link.st_mode)) {
      error = "'" + shown + "' is a symbolic link; setup follows none (give the folder it points to, or remove it)";
    } else if (why == ENOTDIR) {
      error = "'" + shown + "' is not a folder";
    } else {
      error = "cannot open '" + shown + "': " + Why(why);
    }
    return false;
  }
  out = Fd(fd);
  return true;
}

// As root: a folder that another user can change lets that user swap what
// root then writes. `inside`: the folder is the target or below it, where a
// sticky folder is no better than any other.
bool SafeForRoot(int fd, const std::string& shown, bool inside, std::string& error) {
  struct stat status {};
  // The open descriptor is examined, not the path, so the answer is about the very folder used
  // next.
  if (fstat(fd, &status) != 0) {
    error = "cannot examine '" + shown + "': " + Why(errno);
    return false;
  }
  if (status.st_uid != 0 && status.st_uid != geteuid()) {
    error = "'" + shown + "' belongs to another user (uid " + std::to_string(status.st_uid) +
            "), who could change what setup writes there; choose a folder only root controls";
    return false;
  }
  const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = (status.st_mode & S_ISVTX) != 0;
  // In a sticky folder users cannot rename or remove each other's entries. So /tmp with mode 1777
  // passes as a folder above the target but is refused as the target itself.
  if (othersWrite && (inside || !sticky)) {
    error = "'" + shown + "' can be written by other users, who could change what setup writes there ('chmod go-w " +
            shown + "' if that is not meant)";
    return false;
  }
  return true;
}

class PosixTreeWriter final : public TreeWriter {
 public:
  PosixTreeWriter(std::string root, Fd fd, bool strict) : root_(std::move(root)), fd_(std::move(fd)), strict_(strict) {}

  const std::string& root() const override { return root_; }

  bool MakeFolders(const std::string& relative, unsigned mode, std::string& error) override {
    Fd ignored;
    return Descend(relative, mode, ignored, error);
  }

  bool WriteFile(const std::string& relative, const std::string& bytes, std::string& error) override {
    // "lib/a.txt" splits into "lib" and "a.txt"; a bare "a.txt" has an empty folder part.
    const auto slash = relative.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const std::string shown = root_ + "/" + relative;
    if (name.empty() || name == "." || name == "..") {
      error = "'" + shown + "' is not a file name";
      return false;
    }
    Fd dir;
    if (!Descend(folder, kFolderMode, dir, error)) return false;
    // For an empty folder part Descend hands back no descriptor, and the file goes into the root
    // itself.
    const int dirFd = dir.get() >= 0 ? dir.get() : fd_.get();

    std::random_device random;
    std::string temporary;
    int fd = -1;
    // The bytes go first to a temporary file in the same folder, since a rename cannot cross file
    // systems. O_EXCL refuses a name already taken, even by a link; only that case is tried again,
    // up to 16 times.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      temporary = "." + name + "." + std::to_string(random()) + ".tmp";
      fd = openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      error = "cannot write '" + shown + "': " + Why(errno);
      return false;
    }
    // From here the descriptor closes itself on every return; the temporary file does not go with
    // it, hence the unlinkat on each failure.
    Fd file(fd);
    std::size_t done = 0;
    while (done < bytes.size()) {
      // write may take fewer bytes than offered, so the loop goes on from the count already
      // written.
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = "cannot write '" + shown + "': " + Why(errno);
        unlinkat(dirFd, temporary.c_str(), 0);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    // Both come before the rename: the final name then appears with its full mode, and its
    // contents have been handed to the disk first. fchmod is not subject to the umask.
    if (fchmod(fd, kFileMode) != 0 || fsync(fd) != 0) {
      error = "cannot write '" + shown + "': " + Why(errno);
      unlinkat(dirFd, temporary.c_str(), 0);
      return false;
    }
    // An existing file is replaced in one step, so a reader finds either the old or the new
    // contents. A link with that name is itself replaced, not followed.
    if (renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
      const int why = errno;
      unlinkat(dirFd, temporary.c_str(), 0);
      error = "cannot write '" + shown + "': " + (why == EISDIR ? std::string("a folder has that name") : Why(why));
      return false;
    }
    return true;
  }

  // Walks from the root to `relative`, making what is missing.
  bool Descend(const std::string& relative, unsigned mode, Fd& out, std::string& error) {
    Fd current;
    // Borrowed from fd_, not owned: current stays empty until the first step down, so the root's
    // descriptor is never closed here.
    int at = fd_.get();
    std::string shown = root_;
    for (const std::string& part : Parts(relative)) {
      shown += "/" + part;
      Fd next;
      // Missing folders on every level get the same mode: "a/b" with 0700 makes both "a" and "b"
      // 0700.
      if (!OpenFolder(at, part, shown, true, mode, next, error)) return false;
      if (strict_ && !SafeForRoot(next.get(), shown, true, error)) return false;
      // The parent is closed only here, once the child has been opened relative to it and checked.
      current = std::move(next);
      at = current.get();
    }
    out = std::move(current);
    return true;
  }

 private:
  std::string root_;
  Fd fd_;
  bool strict_;
};

}  // namespace

std::unique_ptr<TreeWriter> TreeWriter::Open(const std::string& rootText, bool create, std::string& error) {
  std::error_code ec;
  // Removes ".." by text alone, before any folder is opened: "/srv/x/../y" becomes "/srv/y"
  // whatever "x" is.
  const std::string root = fs::absolute(rootText, ec).lexically_normal().string();
  const bool strict = RunningAsRoot();
  Fd current(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) {
    error = "cannot open '/': " + Why(errno);
    return nullptr;
  }
  const std::vector<std::string> parts = Parts(root);
  std::string shown;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    shown += "/" + parts[i];
    Fd next;
    if (!OpenFolder(current.get(), parts[i], shown, create, kFolderMode, next, error)) return nullptr;
    // Only the last part counts as inside; the folders above it may be sticky.
    if (strict && !SafeForRoot(next.get(), shown, i + 1 == parts.size(), error)) return nullptr;
    current = std::move(next);
  }
  // The normal form keeps a slash at the end, which would double up when "/" and a relative path
  // are added; a root of "/" alone stays as it is.
  std::string clean = root;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return std::make_unique<PosixTreeWriter>(clean, std::move(current), strict);
}

}  // namespace jexprint
