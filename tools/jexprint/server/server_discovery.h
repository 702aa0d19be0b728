#pragma once
// Finding the print server that runs on this machine, for the command line:
// its control socket, in a runtime folder the command line trusts
// (client_trust.h), answering, and run by a user it trusts (SO_PEERCRED).
// Nothing in a folder or file another user could have written is used, and
// no process id is taken as a sign of life.
#include <string>
#include <vector>

namespace jexprint::server {

struct FoundServer {
  enum State {
    None,           // no trusted server answers
    Found,          // a trusted server answers on socketPath
  } state = None;
  std::string socketPath;  // the control socket the command line talks to
  std::string url;         // where the server listens on the network (server.json), for messages
  long pid = 0;            // the server's process, as the kernel tells it
  std::vector<std::string> notes;  // what was ignored on the way, and why (for standard error)
};

FoundServer FindRunningServer();

}  // namespace jexprint::server
