#pragma once
// The folder of the local control socket, made ready before the server binds
// it: created for this user alone, and a socket that an earlier server left
// behind removed.
#include <string>

#include "server_paths.h"

namespace jexprint::server {

// Empty on success, else the reason (a sentence for the user).
std::string PrepareSocketFolder(const ServerPaths& paths);

}  // namespace jexprint::server
