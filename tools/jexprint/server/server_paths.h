#pragma once
// Where a print server keeps its state: the spool of jobs, the API key file
// and the file that tells clients on this machine where the server listens.
// The server and the command line as its client resolve them alike.
#include <string>
#include <vector>

namespace jexprint::server {

struct ServerPaths {
  std::string spoolDir;  // the jobs
  std::string keyFile;   // the API key, 0600
  std::string infoFile;  // server.json: the URL and process id of the running server
  std::string runtimeDir;  // the folder of the local control socket
  std::string socketFile;  // the local control socket: the same API without the key, for local peers
};

// The spool directory when none is given: JEX_SPOOL_DIR, else
// /var/lib/jexserial/spool as root, else $XDG_STATE_HOME/jexserial/spool
// (~/.local/state/jexserial/spool).
std::string DefaultSpoolDir();
// The control socket's folder: JEX_RUNTIME_DIR, else /run/jexserial as root
// or the service account, else $XDG_RUNTIME_DIR/jexserial.
std::string DefaultRuntimeDir();
// The paths for a spool directory; an empty `keyFile` means JEX_API_KEY_FILE,
// else "api-key" beside the spool directory.
ServerPaths PathsFor(const std::string& spoolDir, const std::string& keyFile);
// The places a client looks for a running server, in order: the spool of
// JEX_SPOOL_DIR alone when it is set; else this user's default and then the
// system service's (/var/lib/jexserial/spool).
std::vector<ServerPaths> ClientCandidates();

}  // namespace jexprint::server
