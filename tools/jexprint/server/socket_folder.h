#pragma once
// The runtime folder of the local control socket and server.json, made ready
// before the server binds the socket: created for this user (0700), or for
// the system server 0750 with the service's group, whose members it serves
// too; a socket that an earlier server of this user left behind removed, and
// a server that still answers on it refused.
#include <string>

#include "server_paths.h"

namespace jexprint::server {

// Empty on success, else the reason (a sentence for the user). `inUse` is set
// when a server answers on the socket already.
std::string PrepareSocketFolder(const ServerPaths& paths, bool* inUse = nullptr);

// After the bind: the socket's mode, 0600, or for the system server 0660 with
// the service's group, so that the peers the server admits can connect at
// all (the folder's mode already keeps everybody else out). Empty on success;
// a missing socket is not an error.
std::string FinishSocketFile(const ServerPaths& paths);

}  // namespace jexprint::server
