#pragma once
// The server's own log: one line per event (start, printers, jobs, refused
// requests), with the local time. Never the API key.
#include <iosfwd>
#include <mutex>
#include <string_view>

namespace jexprint::server {

class ServerLog {
 public:
  explicit ServerLog(std::ostream& out) : out_(out) {}
  void Line(std::string_view text);

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

}  // namespace jexprint::server
