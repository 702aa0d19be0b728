#pragma once
// server.json beside the spool: where a running server listens and who it
// is, so that the command line on this machine can find it. It holds no
// secret; the key stays in its own file.
#include <optional>
#include <string>

namespace jexprint::server {

struct ServerInfo {
  std::string url;      // reachable from this machine
  long pid = 0;
  std::string keyFile;  // the API key file the server uses
};

bool WriteServerInfo(const std::string& path, const ServerInfo& info, std::string& error);
// The info of a server whose process still runs; nullopt when there is no
// file, it is unreadable, or its process is gone.
std::optional<ServerInfo> ReadLiveServerInfo(const std::string& path);
// Removes the file when it still names this process.
void RemoveServerInfo(const std::string& path);

}  // namespace jexprint::server
