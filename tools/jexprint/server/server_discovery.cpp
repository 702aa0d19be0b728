/*
 * Looks for a running print server by walking the candidate folders in order and stopping at the
 * first that passes every test. The folder is checked first, then the socket file in it, and only
 * then is a connection made to learn which user answers. A candidate that fails is skipped, with a
 * note where there is something to explain, and the search goes on.
 */
#include "server_discovery.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "client_trust.h"
#include "owned_fd.h"
#include "peer_credentials.h"
#include "private_files.h"
#include "server_info.h"
#include "server_paths.h"

namespace jexprint::server {

namespace {

constexpr char kSocketName[] = "serve.sock";
constexpr char kInfoName[] = "server.json";

// Who listens on the socket, once it answers; nullopt when nobody does (a
// socket an earlier server left behind).
std::optional<PeerCredentials> Listener(const std::string& path, std::string& note) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating null has to fit too: where sun_path holds 108 bytes, a path of 107 characters
  // is accepted and one of 108 is refused.
  if (path.size() >= sizeof address.sun_path) {
    note = "ignored '" + path + "': the path is too long for a local socket";
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  // A server whose queue of connections is full does not hold the command up for long.
  const timeval wait{5, 0};
  // On a local socket the send timeout also limits how long connect waits, so it must be set
  // before the call.
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  int result;
  do {
    result = connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::nullopt;
  return PeerOf(fd.get());
}

}  // namespace

FoundServer FindRunningServer() {
  FoundServer found;
  for (const ServerPaths& paths : ClientCandidates()) {
    const TrustedFolder folder = OpenTrustedFolder(paths.runtimeDir, paths.systemServer);
    if (!folder.fd) {
      if (!folder.note.empty()) found.notes.push_back(folder.note);
      continue;
    }
    struct stat info {};
    // Looked up relative to the opened folder and without following links, so a link named like
    // the socket is judged as a link. A missing socket is normal and leaves no note.
    if (fstatat(folder.fd.get(), kSocketName, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string socketPath = folder.path + "/" + kSocketName;
    if (std::string why = UntrustedFileReason(info, socketPath, S_IFSOCK, paths.systemServer); !why.empty()) {
      found.notes.push_back(why);
      continue;
    }
    std::string note;
    const auto listener = Listener(socketPath, note);
    if (!note.empty()) found.notes.push_back(note);
    if (!listener) continue;
    if (!TrustsServer(*listener)) {
      found.notes.push_back("ignored the print server on '" + socketPath + "': it runs as " +
                            UserText(listener->uid) + ", not as you, root or the service account");
      continue;
    }
    found.state = FoundServer::Found;
    found.socketPath = socketPath;
    found.pid = static_cast<long>(listener->pid);
    note.clear();
    // The info supplies nothing but the address for messages. If it is missing or rejected the
    // server still counts as found, with an empty url, and the pid comes from the connection, not
    // from this file.
    if (const auto shown = ReadServerInfoAt(folder.fd.get(), folder.path, kInfoName, paths.systemServer, note))
      found.url = shown->url;
    if (!note.empty()) found.notes.push_back(note);
    return found;
  }
  return found;
}

}  // namespace jexprint::server
