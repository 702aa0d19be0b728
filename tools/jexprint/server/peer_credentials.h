#pragma once
// Who is at the other end of the local control socket, as the kernel tells it
// (SO_PEERCRED), and whom each side accepts. The socket serves the API
// without the key, so the server serves only its own user, root and, for the
// system server, the members of its group; and the command line sends its
// jobs only to a server that runs as itself, root or the service account.
#include <sys/types.h>

#include <optional>
#include <vector>

namespace jexprint::server {

// The account the packaged service runs as, and the group whose members may
// use the system server's control socket.
inline constexpr char kServiceAccount[] = "jexserial";

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  // The peer's supplementary groups as its process has them (SO_PEERGROUPS);
  // empty when the system does not tell them, and then the group database
  // decides.
  std::vector<gid_t> groups;
};

// The credentials of the process at the other end of a connected local
// socket; nullopt when the system does not tell them.
std::optional<PeerCredentials> PeerOf(int socketFd);

struct LocalAccess {
  uid_t serverUid = 0;
  std::optional<gid_t> group;  // the system server's group, whose members it serves too
};

// The server's side: this process's user, plus the service group when the
// server runs as root or as the service account.
LocalAccess LocalAccessForThisServer();
bool Admits(const LocalAccess& access, const PeerCredentials& peer);

// The command line's side: a server that runs as this user, root or the
// service account.
bool TrustsServer(const PeerCredentials& server);

// The uid of the service account, nullopt when the system has none.
std::optional<uid_t> ServiceAccountUid();

}  // namespace jexprint::server
