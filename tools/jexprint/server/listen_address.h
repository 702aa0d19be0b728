#pragma once
// The address `serve --listen HOST:PORT` binds to.
#include <optional>
#include <string>
#include <string_view>

namespace jexprint::server {

struct ListenAddress {
  std::string host;  // "127.0.0.1", "::1", "0.0.0.0", a host name
  int port = 0;      // 0: any free port
};

inline constexpr char kDefaultListen[] = "127.0.0.1:7130";

// "HOST:PORT" or "[IPv6]:PORT"; nullopt with `error` set for anything else.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error);
// The host a client on this machine reaches the server by: a wildcard
// address becomes the loopback address of its family.
std::string LocalHostFor(const std::string& host);
// "http://HOST:PORT", with brackets around an IPv6 address.
std::string UrlFor(const std::string& host, int port);

}  // namespace jexprint::server
