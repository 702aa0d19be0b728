#pragma once
// The caps on open connections, in all and per client address, of one
// listening socket. A connection over a cap is closed at once; the
// refusals are logged once per burst: the first at once, the rest counted in
// one line when the burst is over, so that a flood cannot fill the log.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server_log.h"

namespace jexprint::server {

class ConnectionLimits;

// One admitted connection; its count is given back when the last copy goes.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  struct Held;

 private:
  friend class ConnectionLimits;
  std::shared_ptr<Held> held_;
};

struct CapSettings {
  std::size_t total = 0;
  std::size_t perAddress = 0;
  std::chrono::seconds burst{10};
  std::string what;  // "network" or "control socket", for the log
};

class ConnectionLimits : public std::enable_shared_from_this<ConnectionLimits> {
 public:
  ConnectionLimits(boost::asio::any_io_executor executor, CapSettings caps, ServerLog& log);
  // A slot for a connection from `address` (an IP address, or a user on the
  // control socket); nullopt when a cap is reached: the refusal is counted.
  std::optional<ConnectionSlot> Admit(const std::string& address);
  std::size_t open() const;

 private:
  friend struct ConnectionSlot::Held;
  void Release(const std::string& address);
  void Refused(const std::string& why);

  const CapSettings caps_;
  ServerLog& log_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::map<std::string, std::size_t> perAddress_;
  boost::asio::steady_timer burstTimer_;  // only touched under mutex_
  bool inBurst_ = false;
  std::size_t refusedInBurst_ = 0;
};

}  // namespace jexprint::server
