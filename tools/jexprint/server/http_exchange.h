#pragma once
// One HTTP request and its answer on a connection of its own, to a server
// on this machine: at its network address or on its control socket, with
// a limit on the time without progress. The command line's client and the
// tests speak to the print server through it. An answer that comes while the
// body is still being sent (a refusal) ends the sending.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace jexprint::server {

struct HttpTarget {
  std::string host;        // over the network: a name or an address...
  int port = 0;            // ...and its port
  std::string socketPath;  // else a Unix socket
  // The source address of the connection (a test's client at 127.0.0.2).
  std::string sourceAddress;
  static HttpTarget Network(std::string host, int port) { return {std::move(host), port, {}, {}}; }
  static HttpTarget Socket(std::string path) { return {{}, 0, std::move(path), {}}; }
};

struct HttpExchange {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body read in pieces instead of `body`: its length, and a reader that
  // fills up to `room` bytes and returns how many (0: it cannot go on).
  uint64_t streamedLength = 0;
  std::function<std::size_t(char* buffer, std::size_t room)> stream;
  std::function<void(uint64_t sent, uint64_t total)> progress;
  // Looks at the other end of a Unix socket before anything is sent: empty
  // to go on, else the reason not to.
  std::function<std::string(int fd)> checkPeer;
  std::chrono::seconds idleLimit{120};  // the longest time without a byte either way
};

struct HttpResult {
  int status = 0;  // 0: no answer; `error` says why
  std::map<std::string, std::string> headers;
  std::string body;
  std::string error;
  bool peerRefused = false;  // checkPeer said no
};

HttpResult Exchange(const HttpTarget& target, const HttpExchange& exchange);

}  // namespace jexprint::server
