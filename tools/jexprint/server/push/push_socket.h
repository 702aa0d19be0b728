#pragma once
// One push socket: an upgraded connection that carries OctoPrint's push
// messages, over the raw WebSocket (one message per WebSocket message) or
// SockJS's WebSocket transport ("o", then "a[...]" frames, "h" heartbeats).
// It owns the stream it took over from the HTTP session, and a feed
// (push_feed.h) that decides what to write and when. Before the client
// authenticates with a login session it gets nothing but `connected`; one
// that has not authenticated within the server's limit is closed. Every
// write has the server's write deadline: a socket that stops reading is
// closed when its write stalls, or sooner when its backlog of events passes
// the feed's limits. A WebSocket ping goes out after 25 s without a word from
// the client, and a client that answers nothing for 25 s more is closed.
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "connection_limits.h"
#include "push/push_hub.h"
#include "server_context.h"

namespace jexprint::server {

struct PushTarget {
  std::string printerId;
  bool sockjs = false;  // SockJS's session transport; else the raw WebSocket
};

// Takes over the connection that sent `upgrade` (a WebSocket upgrade request
// the routes accepted) and answers the handshake.
void StartPushSocket(boost::beast::basic_stream<boost::asio::ip::tcp> stream,
                     boost::beast::http::request<boost::beast::http::empty_body> upgrade, PushTarget target,
                     ConnectionSlot connection, PushTicket ticket, ServerContext& context);
void StartPushSocket(boost::beast::basic_stream<boost::asio::local::stream_protocol> stream,
                     boost::beast::http::request<boost::beast::http::empty_body> upgrade, PushTarget target,
                     ConnectionSlot connection, PushTicket ticket, ServerContext& context);

}  // namespace jexprint::server
