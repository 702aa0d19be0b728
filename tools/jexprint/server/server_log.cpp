/*
 * Stamps each log line with the local time, then writes and flushes it under a mutex, so that
 * lines from different threads do not mix.
 */
#include "server_log.h"

#include <ctime>
#include <ostream>

namespace jexprint::server {

std::string Printable(std::string_view text) {
  std::string out(text);
  // The unsigned cast keeps UTF-8 bytes from 0x80 up, which a signed char would see as negative
  // and so below 0x20.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

void ServerLog::Line(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::lock_guard lock(mutex_);
  out_ << stamp << " " << text << "\n" << std::flush;
}

}  // namespace jexprint::server
