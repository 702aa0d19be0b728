#pragma once
// The push socket's addresses: `<prefix>/sockjs` under each printer's
// /printers/<id>, and at the root while one printer is served. The greeting
// and `/info` are plain routes; the WebSocket paths (`.../sockjs/websocket`,
// the raw transport, and `.../sockjs/<server>/<session>/websocket`, SockJS's)
// are taken by an upgrade, which needs no key: the socket authenticates with a
// login session instead (push_socket.h).
#include <string>

#include "http_message.h"
#include "push/push_socket.h"
#include "router.h"
#include "server_context.h"

namespace jexprint::server {

// Whether the path is one of the push socket's (no key is asked for there).
bool IsPushPath(const std::string& path);

struct UpgradeDecision {
  enum Kind {
    NotPush,   // not a push socket's path: the request is routed as any other
    Refused,   // the answer is in the refusal
    Accepted,  // the connection goes to a push socket
  } kind = NotPush;
  PushTarget target;
  PushTicket ticket;
};
// For a WebSocket upgrade request.
UpgradeDecision DecideUpgrade(ServerContext& context, const Request& req, Response& refusal);

// The greeting and /info (GET, and OPTIONS for /info), and a plain GET of a
// WebSocket path (400: it needs the upgrade).
void RegisterPushRoutes(Router& router, ServerContext& context);

}  // namespace jexprint::server
