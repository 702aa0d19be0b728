/*
 * Asks the kernel who holds the other end of a local socket and decides whether to deal with that
 * process. What PeerOf returns goes to Admits on the server's side, together with the LocalAccess
 * that describes this server, or to TrustsServer on the client's side. Group membership comes from
 * the peer's own process where the kernel tells it, and otherwise from the group database. When
 * the service account or its group cannot be looked up, nobody is accepted on its account.
 */
#include "peer_credentials.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace jexprint::server {

namespace {

std::optional<gid_t> ServiceGroupGid() {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  // The call returns 0 also when there is no such group and then leaves found null, so both are
  // tested.
  if (getgrnam_r(kServiceAccount, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return found->gr_gid;
}

// Whether the user is in the group, as its primary group or a member.
bool InGroup(uid_t uid, gid_t primary, gid_t group) {
  if (primary == group) return true;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    // When the list is too short, count has been set to the number needed: for a user in 70 groups
    // the first call fails at 64 and the second has room for 70.
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}

}  // namespace

std::optional<PeerCredentials> PeerOf(int socketFd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
    return std::nullopt;
  PeerCredentials peer{credentials.pid, credentials.uid, credentials.gid, {}};
#ifdef SO_PEERGROUPS
  // The groups the peer's process holds now, which may differ from the group
  // database (a member added since its login, or removed).
  std::vector<gid_t> groups(64);
  socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  int result = getsockopt(socketFd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size);
  if (result != 0 && errno == ERANGE) {
    // On ERANGE the kernel has put the needed size, in bytes, into size. If the second call fails
    // too, peer.groups stays empty.
    groups.resize(size / sizeof(gid_t));
    result = getsockopt(socketFd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size);
  }
  if (result == 0) {
    groups.resize(size / sizeof(gid_t));
    peer.groups = std::move(groups);
    // Admits searches only this list when it has entries, so the primary group has to be in it as
    // well.
    peer.groups.push_back(peer.gid);  // never empty once the system has told them
  }
#endif
  return peer;
}

std::optional<uid_t> ServiceAccountUid() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(kServiceAccount, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return found->pw_uid;
}

LocalAccess LocalAccessForThisServer() {
  LocalAccess access;
  access.serverUid = geteuid();
  const auto service = ServiceAccountUid();
  // A server run by an ordinary user gets no group and so admits only that user and root.
  if (access.serverUid == 0 || (service && access.serverUid == *service)) access.group = ServiceGroupGid();
  return access;
}

bool Admits(const LocalAccess& access, const PeerCredentials& peer) {
  if (peer.uid == 0 || peer.uid == access.serverUid) return true;
  if (!access.group) return false;
  // The process's own list decides alone: a user just added to the group is turned away until its
  // process holds the group.
  if (!peer.groups.empty())
    return std::find(peer.groups.begin(), peer.groups.end(), *access.group) != peer.groups.end();
  return InGroup(peer.uid, peer.gid, *access.group);
}

bool TrustsServer(const PeerCredentials& server) {
  if (server.uid == 0 || server.uid == geteuid()) return true;
  const auto service = ServiceAccountUid();
  return service && server.uid == *service;
}

}  // namespace jexprint::server
