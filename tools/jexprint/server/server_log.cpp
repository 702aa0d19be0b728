#include "server_log.h"

#include <ctime>
#include <ostream>

namespace jexprint::server {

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
