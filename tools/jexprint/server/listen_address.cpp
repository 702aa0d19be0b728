/*
 * Splits a listen address into host and port, and builds the URL that reaches a host. Parsing
 * stops at the first rule the text breaks and returns nullopt with the reason; the host is neither
 * resolved nor tried on a socket here.
 */
#include "listen_address.h"

#include <charconv>

namespace jexprint::server {

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error) {
  ListenAddress address;
  std::string_view portText;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // The size test comes before the index, so "[::1]" is refused without reading past its end. In
    // "[::1]:7130" the bracket closes at 4: the host is the 3 characters from 1, the port text
    // starts at 6.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "an IPv6 address is written [ADDRESS]:PORT";
      return std::nullopt;
    }
    address.host = std::string(text.substr(1, close - 1));
    portText = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      error = "give the address as HOST:PORT, for example 127.0.0.1:7130";
      return std::nullopt;
    }
    address.host = std::string(text.substr(0, colon));
    portText = text.substr(colon + 1);
    // The split was at the last colon, so "::1:7130" arrives here with the host "::1" and is
    // refused for want of brackets.
    if (address.host.find(':') != std::string::npos) {
      error = "an IPv6 address is written [ADDRESS]:PORT";
      return std::nullopt;
    }
  }
  if (address.host.empty()) {
    error = "the host part is empty (use 0.0.0.0 to listen on every address)";
    return std::nullopt;
  }
  int port = -1;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // Conversion stops at the first character that is no digit: "80x" gives 80, and only the end
  // check refuses it.
  if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    error = "the port must be a number from 0 to 65535";
    return std::nullopt;
  }
  address.port = port;
  return address;
}

std::string LocalHostFor(const std::string& host) {
  if (host == "0.0.0.0") return "127.0.0.1";
  if (host == "::" || host == "::0") return "::1";
  return host;
}

std::string UrlFor(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace jexprint::server
