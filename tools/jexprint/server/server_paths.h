#pragma once
// Where a print server keeps its things, and where the command line looks for
// a running one. Two folders of the serving user hold them:
//   the state folder (/var/lib/jexserial as root or the service account, else
//   $XDG_STATE_HOME/jexserial): the API key, server.log and, by default, the
//   spool;
//   the runtime folder (/run/jexserial, 0750 with the service's group, as root
//   or the service account, else $XDG_RUNTIME_DIR/jexserial, 0700): the local
//   control socket and server.json.
// A spool given on the command line moves the spool alone: the key and
// server.json never go beside it.
#include <string>
#include <vector>

namespace jexprint::server {

struct ServerPaths {
  std::string stateDir;    // the serving user's state folder
  std::string spoolDir;    // the jobs
  std::string keyFile;     // the API key, 0600
  std::string logFile;     // server.log: the background server's output
  std::string runtimeDir;  // the folder of the local control socket
  std::string socketFile;  // the local control socket: the same API without the key, for local peers
  std::string infoFile;    // server.json beside it: the URL, for people
  bool systemServer = false;  // the system service's runtime folder (/run/jexserial, group jexserial)
};

// The serving user's state folder: JEX_STATE_DIR, else /var/lib/jexserial as
// root or the service account, else $XDG_STATE_HOME/jexserial
// (~/.local/state/jexserial).
std::string DefaultStateDir();
// The spool when none is given: JEX_SPOOL_DIR, else "spool" in the state folder.
std::string DefaultSpoolDir();
// The control socket's folder: JEX_RUNTIME_DIR, else /run/jexserial as root
// or the service account, else $XDG_RUNTIME_DIR/jexserial (without a session
// runtime folder: "run" in the state folder).
std::string DefaultRuntimeDir();
// The system service's runtime folder.
std::string SystemRuntimeDir();
// The paths for a spool; an empty `keyFile` means JEX_API_KEY_FILE, else
// "api-key" in the state folder.
ServerPaths PathsFor(const std::string& spoolDir, const std::string& keyFile);
// The runtime folders a client looks in for a running server, in order:
// JEX_RUNTIME_DIR alone when it is set; else this user's and then the system
// service's. Only runtimeDir, socketFile, infoFile and systemServer are set.
std::vector<ServerPaths> ClientCandidates();

}  // namespace jexprint::server
