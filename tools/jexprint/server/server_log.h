#pragma once
// The server's own log: one line per event (start, printers, jobs, refused
// requests), with the local time. Never the API key.
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

namespace jexprint::server {

// Text from a client (a path, a user agent, a file name) made safe for a log
// line and a terminal: control characters become '?'.
std::string Printable(std::string_view text);

class ServerLog {
 public:
  explicit ServerLog(std::ostream& out) : out_(out) {}
  void Line(std::string_view text);

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

}  // namespace jexprint::server
