/*
 * Decides from owners and permission bits whether a server's runtime folder and the files in it
 * may be used. OpenTrustedFolder resolves the path, checks its parents up to the root, then opens
 * the folder and checks what it opened; UntrustedFileReason applies similar rules to a file whose
 * stat data the caller brings. Both take the accepted owners from TrustedOwners and give refusals
 * as text for the user.
 */
#include "client_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "peer_credentials.h"
#include "private_files.h"

namespace fs = std::filesystem;

namespace jexprint::server {

namespace {

bool OwnedByOneOf(uid_t owner, const std::vector<uid_t>& owners) {
  return std::find(owners.begin(), owners.end(), owner) != owners.end();
}

std::string Ignored(const std::string& path, const std::string& why) {
  return "ignored '" + path + "': " + why + "; a print server there is not used";
}

std::string CannotLookInto(const std::string& path, int error, bool systemServer) {
  // The hint about the group appears only for the system's folder and a denied access, where
  // membership is what decides.
  return "cannot look into '" + path + "' (" + std::strerror(error) + ")" +
         (systemServer && error == EACCES ? "; only root and the members of group " + std::string(kServiceAccount) +
                                                " may use the system's print server"
                                          : "");
}

std::string OwnerText(bool systemServer) {
  return systemServer ? "you, root or the service account " + std::string(kServiceAccount) : "you or root";
}

}  // namespace

std::vector<uid_t> TrustedOwners(bool systemServer) {
  std::vector<uid_t> owners = {geteuid(), 0};
  // Without such an account on the machine the list stays at two owners.
  if (systemServer)
    if (const auto service = ServiceAccountUid()) owners.push_back(*service);
  return owners;
}

TrustedFolder OpenTrustedFolder(const std::string& path, bool systemServer) {
  TrustedFolder folder;
  const std::vector<uid_t> owners = TrustedOwners(systemServer);
  char resolved[PATH_MAX];
  // Links are resolved first, so that the parents checked below are those of the real folder and
  // not of a link to it.
  if (!realpath(path.c_str(), resolved)) {
    if (errno == ENOENT || errno == ENOTDIR)
      folder.missing = true;
    else
      folder.note = CannotLookInto(path, errno, systemServer);
    return folder;
  }
  folder.path = resolved;
  // Each folder on the way: somebody who may rename what is in it could put
  // another folder in this one's place. A shared folder with the sticky bit
  // (/tmp) lets nobody rename another user's entries.
  for (fs::path parent = fs::path(folder.path).parent_path();; parent = parent.parent_path()) {
    struct stat info {};
    if (lstat(parent.c_str(), &info) != 0) {
      folder.note = Ignored(path, "cannot check its parent folder '" + parent.string() + "'");
      return folder;
    }
    if (!OwnedByOneOf(info.st_uid, owners)) {
      folder.note = Ignored(path, "its parent folder '" + parent.string() + "' belongs to " + UserText(info.st_uid));
      return folder;
    }
    // Mode 1777 passes because of its sticky bit; 0777 and 0775 do not.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
      folder.note = Ignored(path, "its parent folder '" + parent.string() + "' may be written by other users");
      return folder;
    }
    // The test stands after the checks, so the root is checked too: for /run/a/b the loop visits
    // /run/a, /run and /.
    if (parent == parent.root_path() || parent.empty()) break;
  }
  // The path is already free of links, so a link found here was put in since then, and O_NOFOLLOW
  // refuses it.
  folder.fd.reset(open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.fd) {
    if (errno == ENOENT)
      folder.missing = true;
    else
      folder.note = CannotLookInto(path, errno, systemServer);
    return folder;
  }
  struct stat info {};
  std::string why;
  // Asking the descriptor and not the path ties the checks to the very folder that was opened,
  // whatever the name points to by now.
  if (fstat(folder.fd.get(), &info) != 0)
    why = std::string("cannot check it: ") + std::strerror(errno);
  else if (!OwnedByOneOf(info.st_uid, owners))
    why = "it belongs to " + UserText(info.st_uid) + ", not to " + OwnerText(systemServer);
  else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    why = "other users may write to it";
  if (!why.empty()) {
    // Closing the descriptor keeps the rule that a folder with a note has no `fd`.
    folder.fd.reset();
    folder.note = Ignored(path, why);
  }
  return folder;
}

std::string UntrustedFileReason(const struct stat& info, const std::string& path, mode_t kind, bool systemServer) {
  std::string why;
  // The type is compared first, then the owner; write permission counts for regular files only, so
  // a file of mode 0664 is refused.
  if ((info.st_mode & S_IFMT) != kind)
    why = kind == S_IFSOCK ? "it is not a socket" : "it is not a regular file";
  else if (!OwnedByOneOf(info.st_uid, TrustedOwners(systemServer)))
    why = "it belongs to " + UserText(info.st_uid) + ", not to " + OwnerText(systemServer);
  else if (kind == S_IFREG && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    why = "other users may write to it";
  return why.empty() ? std::string() : Ignored(path, why);
}

}  // namespace jexprint::server
