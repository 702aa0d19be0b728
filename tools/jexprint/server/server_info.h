#pragma once
// server.json beside the control socket, in the server's runtime folder:
// where the running server listens on the network and its process, for
// people and for the background start that waits for its server. It holds no
// secret and no path; the command line acts on nothing in it but shows the
// URL in its messages.
#include <optional>
#include <string>

namespace jexprint::server {

struct ServerInfo {
  std::string url;  // reachable from this machine
  long pid = 0;
};

bool WriteServerInfo(const std::string& path, const ServerInfo& info, std::string& error);
// The info in `name` in an open folder that is trusted already
// (client_trust.h); nullopt when there is none, and when the file itself is
// not trusted (the reason in `note`) or does not hold an info.
std::optional<ServerInfo> ReadServerInfoAt(int folderFd, const std::string& folderPath, const std::string& name,
                                           bool systemServer, std::string& note);
// The same from the runtime folder's path.
std::optional<ServerInfo> ReadServerInfo(const std::string& runtimeDir, bool systemServer, std::string& note);
// Removes the file when it still names this process.
void RemoveServerInfo(const std::string& path);

}  // namespace jexprint::server
