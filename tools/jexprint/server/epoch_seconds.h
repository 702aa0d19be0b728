#pragma once
// The server's times (job records, the printer's states, the API's dates):
// whole seconds since the epoch, as the JSON gives them to clients.
#include <chrono>
#include <cstdint>

namespace jexprint::server {

inline int64_t EpochSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace jexprint::server
