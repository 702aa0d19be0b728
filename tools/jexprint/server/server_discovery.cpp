#include "server_discovery.h"

#include <sys/stat.h>

#include <cstdlib>

#include "api_key.h"
#include "server_info.h"
#include "server_paths.h"

namespace jexprint::server {

FoundServer FindRunningServer() {
  FoundServer found;
  for (const ServerPaths& paths : ClientCandidates()) {
    const auto info = ReadLiveServerInfo(paths.infoFile);
    if (!info) continue;
    struct stat socket {};
    if (lstat(paths.socketFile.c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode)) found.socketPath = paths.socketFile;
    found.url = info->url;
    found.pid = info->pid;
    found.keyFile = info->keyFile.empty() ? paths.keyFile : info->keyFile;
    if (const auto fromEnv = std::getenv("JEX_API_KEY_FILE"); fromEnv && *fromEnv) found.keyFile = fromEnv;
    const ApiKeyFile key = ReadApiKey(found.keyFile);
    found.state = key.error.empty() ? FoundServer::Found : FoundServer::KeyUnreadable;
    found.key = key.key;
    return found;
  }
  return found;
}

}  // namespace jexprint::server
