// Opening the spool: the checks of the spool and its parent, the lock, and
// what a restart finds in it.
#include "spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "private_files.h"
#include "safe_name.h"
#include "spool_layout.h"
#include "spool_record.h"

namespace fs = std::filesystem;

namespace jexprint::server {

namespace {

// A record is a few hundred bytes; a larger file is not one.
constexpr size_t kMaxRecordBytes = 1 << 20;

std::optional<SpoolJob> ReadRecordAt(int jobFolder, const std::string& folder, const std::string& id) {
  const auto text = ReadSmallFileAt(jobFolder, kRecordFile, kMaxRecordBytes);
  if (!text) return std::nullopt;
  auto job = ParseRecord(*text);
  if (!job || job->id != id) return std::nullopt;
  job->folder = folder;
  return job;
}

bool IsRegularFileAt(int folder, const char* name) {
  struct stat info {};
  return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

bool IsFolderAt(int folder, const std::string& name) {
  struct stat info {};
  return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

std::string WhatIsAt(int folder, const std::string& name) {
  struct stat info {};
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return "gone";
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (S_ISREG(info.st_mode)) return "a file";
  return "not a folder";
}

}  // namespace

std::unique_ptr<Spool> Spool::Open(const std::string& dir, std::string& error, bool* inUse) {
  if (inUse) *inUse = false;
  fs::path path = fs::path(dir).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    error = "the spool '" + dir + "' must be a folder of its own, not '" + name + "'";
    return nullptr;
  }
  const std::string parentPath = path.has_parent_path() ? path.parent_path().string() : ".";
  error = MakePrivateDirs(parentPath);
  if (!error.empty()) return nullptr;
  OwnedFd parentFd(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!parentFd || fstat(parentFd.get(), &info) != 0) {
    error = "cannot open the spool's parent folder '" + parentPath + "': " + std::strerror(errno);
    return nullptr;
  }
  // Whoever may write the parent may put another folder in the spool's place.
  error = OwnFolderProblem(info, parentPath, "the spool's parent folder");
  if (!error.empty()) {
    error += "; give the server a spool in a folder of its own user";
    return nullptr;
  }
  // Made only in a parent found to be the server's own.
  if (mkdirat(parentFd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create the spool '" + dir + "': " + std::strerror(errno);
    return nullptr;
  }
  OwnedFd fd = OpenOwnFolderAt(parentFd.get(), name, dir, "the spool", error);
  if (!fd) return nullptr;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      if (inUse) *inUse = true;
      error = "another print server uses the spool '" + dir + "'";
    } else {
      error = "cannot lock the spool '" + dir + "': " + std::strerror(errno);
    }
    return nullptr;
  }
  std::unique_ptr<Spool> spool(new Spool(dir, std::move(fd)));
  error = spool->Recover();
  if (!error.empty()) return nullptr;
  return spool;
}

// Everything is looked at through descriptors and without following a link:
// a link, a file or anything else where a folder belongs is left alone (and
// noted); a folder of another user, or one that others may write to, keeps
// the server from starting, since anything in it may have been put there by
// someone else.
std::string Spool::Recover() {
  std::vector<std::string> printers;
  if (!ListFolderAt(fd_.get(), printers)) return "cannot list the spool '" + dir_ + "': " + std::strerror(errno);
  for (const std::string& printer : printers) {
    const std::string printerPath = dir_ + "/" + printer;
    if (!IsFolderAt(fd_.get(), printer)) {
      recoveryNotes_.push_back("left alone '" + printerPath + "': " + WhatIsAt(fd_.get(), printer) +
                               ", not a printer's folder");
      continue;
    }
    std::string error;
    const OwnedFd printerFd = OpenOwnFolderAt(fd_.get(), printer, printerPath, "the spool's folder", error);
    if (!printerFd) return error;
    std::vector<std::string> entries;
    if (!ListFolderAt(printerFd.get(), entries)) return "cannot list '" + printerPath + "': " + std::strerror(errno);
    for (const std::string& entry : entries) {
      const std::string folder = printerPath + "/" + entry;
      if (!IsFolderAt(printerFd.get(), entry)) {
        recoveryNotes_.push_back("left alone '" + folder + "': " + WhatIsAt(printerFd.get(), entry) +
                                 ", not a job's folder");
        continue;
      }
      const OwnedFd jobFd = OpenOwnFolderAt(printerFd.get(), entry, folder, "the spool's folder", error);
      if (!jobFd) return error;
      auto job = ReadRecordAt(jobFd.get(), folder, entry);
      if (!job || job->printerId != printer || !IsRegularFileAt(jobFd.get(), kJobFile)) {
        recoveryNotes_.push_back("removed the incomplete upload " + folder);
        RemoveTreeAt(printerFd.get(), entry);
        continue;
      }
      RemoveTreeAt(jobFd.get(), kWorkFolder);
      // A record half written when the server stopped (WriteFileAtomicallyAt).
      std::vector<std::string> names;
      if (ListFolderAt(jobFd.get(), names))
        for (const std::string& name : names)
          if (name.rfind(std::string(kRecordFile) + ".tmp", 0) == 0) RemoveTreeAt(jobFd.get(), name);
      job->startedBeforeOpen = job->state == SpoolState::Started;
      jobs_[job->printerId][job->id] = *job;
    }
  }
  return {};
}

}  // namespace jexprint::server
