#pragma once
// The command line's side of the print server (server_discovery.h finds
// it): over the server's control socket, where the server's credentials are
// checked on every connection and no key is sent; or at a network address
// with the key, for scripts and tests.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http_exchange.h"

namespace jexprint::server {

using json = nlohmann::json;

struct ServerAnswer {
  int status = 0;     // 0: the server did not answer (see error)
  json data;          // the body as JSON, or null
  std::string error;  // the transport's error, or the server's {"error"} text
  bool untrusted = false;  // the control socket's server runs as a user the command line does not trust
};

class ServerClient {
 public:
  // At a network address ("http://127.0.0.1:7130"), with the key.
  ServerClient(std::string url, std::string key);
  // Over the control socket, without a key; `url` (the server's network
  // address) is only for messages.
  static ServerClient Local(std::string socketPath, std::string url = {});

  ServerAnswer Get(const std::string& path) const;
  ServerAnswer PostJson(const std::string& path, const json& body) const;
  ServerAnswer Delete(const std::string& path) const;
  // The file as the multipart upload slicers send, streamed from the disk;
  // `sent` is told the bytes sent so far.
  ServerAnswer Upload(const std::string& path, const std::string& file, const std::string& name,
                      const std::map<std::string, std::string>& fields,
                      const std::function<void(uint64_t sent, uint64_t total)>& sent) const;
  const std::string& url() const { return url_; }

 private:
  ServerClient() = default;
  ServerAnswer Send(HttpExchange exchange) const;

  HttpTarget target_;
  std::string url_;
  std::string key_;  // empty over the control socket
};

// The server's printer with this port name (ignoring case), from GET
// /printers; nullopt when the server serves no such printer.
std::optional<json> FindServedPrinter(const ServerClient& client, const std::string& portName, ServerAnswer& listing);

}  // namespace jexprint::server
