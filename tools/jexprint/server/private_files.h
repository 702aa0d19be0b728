#pragma once
// Files and folders only the server's user may use: the API key, the server's
// log, the spool, the control socket's folder. Created with the mode they
// need from the start, and, when they exist already, taken only when they are
// what they should be: no link is followed, no FIFO waited on, and nothing of
// another user's is used or changed.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "owned_fd.h"

namespace jexprint::server {

// Creates the folder and any missing parents with mode 0700. An existing
// folder is left as it is. Empty on success, else the reason.
std::string MakePrivateDirs(const std::string& path);

// Why a folder may not hold what the server keeps (`role`, e.g. "the spool"):
// it is not a folder, it belongs to another user, or group or others may
// write to it. Empty when it is this user's folder closed to others' writes.
std::string OwnFolderProblem(const struct stat& info, const std::string& path, const std::string& role);

// Why a file may not be used as `what` ("the API key file"): a link, a FIFO
// or anything but a regular file, another user's, more than one name, or a
// mode that gives group or others any access. Empty when it may.
std::string PrivateFileProblem(const struct stat& info, const std::string& path, const std::string& what);

struct PrivateFile {
  OwnedFd fd;
  bool created = false;
  std::string error;  // no descriptor: the reason, a sentence
};

enum class PrivateOpen {
  ReadExisting,    // read-only; a missing file is an error (ENOENT in `missing`)
  AppendOrCreate,  // appending; a missing file is created 0600
};

// Opens `path` with O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC and checks the open file
// (PrivateFileProblem). `missing` tells whether it failed for lack of a file.
PrivateFile OpenPrivateFile(const std::string& path, PrivateOpen how, const std::string& what,
                            bool* missing = nullptr);
// Creates a new file 0600 for writing (O_EXCL: never through a file or link
// that someone else put there).
PrivateFile CreatePrivateFile(const std::string& path, const std::string& what);

// Opens `name` in the folder `parentFd` as a folder of this user's, without
// following a link. One of another user, or that group or others may write
// to, is refused with the reason in `error` (OwnFolderProblem; `path` and
// `role` name it there); read access of others to this user's own folder is
// taken away.
OwnedFd OpenOwnFolderAt(int parentFd, const std::string& name, const std::string& path, const std::string& role,
                        std::string& error);

// The names in an open folder, "." and ".." left out.
bool ListFolderAt(int folderFd, std::vector<std::string>& names);

// The bytes of the regular file `name` in the folder, opened without
// following a link or waiting on a FIFO; nullopt when there is no such
// regular file or it is larger than `limit`.
std::optional<std::string> ReadSmallFileAt(int folderFd, const std::string& name, size_t limit);

// Copies the regular file `from` of one folder to a new file `to` (0600,
// O_EXCL) in another, by descriptor. 0 on success, else the errno; a partial
// copy is removed.
int CopyFileAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// Removes `name` in the folder `dirFd`: a file or a link itself, a folder with
// everything in it, walked by descriptor. A link is never followed. False
// (errno set) when something could not be removed.
bool RemoveTreeAt(int dirFd, const std::string& name);

// Writes `bytes` as `name` in the folder `dirFd` through a temporary file and
// a rename, so that a reader sees the old or the new file whole. 0 on
// success, else the errno of the failing step (the reason in `error`); no
// temporary file is left behind.
int WriteFileAtomicallyAt(int dirFd, const std::string& name, const std::string& bytes, unsigned mode,
                          std::string& error);
// The same for a path: the file's folder is opened first.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode, std::string& error);

// "user nobody (uid 65534)", for messages.
std::string UserText(uid_t uid);

}  // namespace jexprint::server
