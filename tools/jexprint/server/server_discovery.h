#pragma once
// Finding the print server that runs on this machine, for the command line:
// where it listens and the key it wants.
#include <string>

namespace jexprint::server {

struct FoundServer {
  enum State {
    None,          // no server runs
    Found,         // it runs and its key is readable
    KeyUnreadable, // it runs, but this user may not read its key
  } state = None;
  std::string socketPath;  // the control socket the command line talks to
  std::string url;         // where the server listens on the network, for messages
  std::string key;
  long pid = 0;
  std::string keyFile;
};

FoundServer FindRunningServer();

}  // namespace jexprint::server
