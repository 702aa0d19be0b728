#pragma once
// One client connection, as Beast's advanced server shapes it: the session
// owns its stream and sets a deadline before every read and write, so that
// a slow or silent client runs out of time, never holds a thread. Requests
// are read one after the other (pipelined ones too) and answered in their
// order from a short queue; reading pauses while the queue is full. An
// upload's body is handed on to the disk threads piece by piece, two pieces
// at most in memory. A request refused before its body is read ends the
// connection: the unread body is discarded for a moment (so that the client
// sees the answer rather than a reset) and never read as further requests.
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "connection_limits.h"
#include "router.h"
#include "server_context.h"

namespace jexprint::server {

struct SessionShared {
  ServerContext& context;
  const Router& router;
};

// Serves the accepted connection until it closes. `peer` names the client in
// the log. Over the control socket the peer was admitted by its credentials
// and needs no key.
void ServeConnection(boost::asio::ip::tcp::socket socket, SessionShared shared, ConnectionSlot slot,
                     std::string peer);
void ServeConnection(boost::asio::local::stream_protocol::socket socket, SessionShared shared, ConnectionSlot slot,
                     std::string peer);
// A control socket peer that may not use the server: one 403 that says why,
// then the close.
void RefuseConnection(boost::asio::local::stream_protocol::socket socket, SessionShared shared, ConnectionSlot slot,
                      std::string peer, std::string reason);

}  // namespace jexprint::server
