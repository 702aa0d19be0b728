#pragma once
// What the command line trusts of a server's runtime folder before it takes
// anything from it: the folder, its parents and the files in it must belong
// to this user or root (for the system service's folder: or the service
// account), and nobody else may write them. Anything else another local user
// may have put there, and it is ignored with a note.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "owned_fd.h"

namespace jexprint::server {

// This user and root, and for the system service's folder the service account.
std::vector<uid_t> TrustedOwners(bool systemServer);

struct TrustedFolder {
  OwnedFd fd;         // the folder, opened without following its last name
  std::string path;   // the folder with every link resolved, for the names in it
  bool missing = false;  // there is no such folder (nothing to say)
  std::string note;   // neither fd nor missing: why it is not trusted, or cannot be looked into
};

TrustedFolder OpenTrustedFolder(const std::string& path, bool systemServer);

// Why the file in the trusted folder (lstat'ed, or fstat'ed once open) is not
// to be trusted: another user's, writable by others, or not of `kind`
// (S_IFREG, S_IFSOCK). Empty when it may be.
std::string UntrustedFileReason(const struct stat& info, const std::string& path, mode_t kind, bool systemServer);

}  // namespace jexprint::server
