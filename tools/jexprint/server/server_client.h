#pragma once
// The command line's side of the print server: asking a server that runs on
// this machine things over HTTP (server_discovery.h finds it).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace jexprint::server {

using json = nlohmann::json;

struct ServerAnswer {
  int status = 0;     // 0: the server did not answer (see error)
  json data;          // the body as JSON, or null
  std::string error;  // the transport's error, or the server's {"error"} text
};

class ServerClient {
 public:
  ServerClient(std::string url, std::string key) : url_(std::move(url)), key_(std::move(key)) {}
  ServerAnswer Get(const std::string& path) const;
  ServerAnswer PostJson(const std::string& path, const json& body) const;
  // The file as the multipart upload slicers send, streamed from the disk;
  // `sent` is told the bytes sent so far.
  ServerAnswer Upload(const std::string& path, const std::string& file, const std::string& name,
                      const std::map<std::string, std::string>& fields,
                      const std::function<void(uint64_t sent, uint64_t total)>& sent) const;
  const std::string& url() const { return url_; }

 private:
  std::string url_;
  std::string key_;
};

// The server's printer with this port name (ignoring case), from GET
// /printers; nullopt when the server serves no such printer.
std::optional<json> FindServedPrinter(const ServerClient& client, const std::string& portName, ServerAnswer& listing);

}  // namespace jexprint::server
