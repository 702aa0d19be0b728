#pragma once
// Accepts connections on one listening socket (the network address, or the
// control socket) and hands each to `serve` on a strand of its own. When the
// process is out of descriptors it waits a moment and accepts again, rather
// than spin.
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server_log.h"

namespace jexprint::server {

template <class Protocol>
class Listener : public std::enable_shared_from_this<Listener<Protocol>> {
 public:
  using Socket = typename Protocol::socket;
  using Acceptor = typename Protocol::acceptor;
  using Serve = std::function<void(Socket)>;

  Listener(boost::asio::io_context& context, Acceptor acceptor, Serve serve, ServerLog& log);
  void Start();
  // From any thread: no further connection is accepted.
  void Stop();

 private:
  void Accept();
  void OnAccept(const boost::system::error_code& error, Socket socket);

  boost::asio::io_context& context_;
  Acceptor acceptor_;
  Serve serve_;
  ServerLog& log_;
  boost::asio::steady_timer retry_;
  bool saidOutOfDescriptors_ = false;
};

using TcpListener = Listener<boost::asio::ip::tcp>;
using LocalListener = Listener<boost::asio::local::stream_protocol>;

}  // namespace jexprint::server
