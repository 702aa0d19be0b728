/*
 * Answers requests on the push socket's paths, split by one pattern into a printer id and the part
 * after /sockjs. Plain GET and OPTIONS requests go through AnswerPushPath. Upgrade requests go
 * through DecideUpgrade, which finds the printer, takes a ticket from the hub and names the target
 * for the socket. Both use PrinterOf, so a missing printer gets the same 404 either way.
 */
#include "push/push_routes.h"

#include <regex>

#include "http_reply.h"
#include "push/sockjs_codec.h"
#include "url_text.h"

namespace jexprint::server {

namespace {

// Group 1 is the printer id, group 2 the rest: "/printers/a/sockjs/info" gives "a" and "/info",
// "/sockjs" leaves both empty. Both the routes and DecideUpgrade read the groups by number, so a
// new group must not shift them.
constexpr char kPushPattern[] = R"((?:/printers/([^/]+))?/sockjs(/.*)?)";

const std::regex& PushPattern() {
  static const std::regex pattern(kPushPattern);
  return pattern;
}

// The printer whose push socket the path names; answers 404 itself when
// there is none.
PrinterWorker* PrinterOf(ServerContext& context, const std::string& id, Response& res) {
  if (!id.empty()) {
    PrinterWorker* worker = context.Find(id);
    if (!worker) SendError(res, 404, "no printer '" + id + "' is served here; GET /printers lists them");
    return worker;
  }
  // A path without an id works only when Single() yields a worker; otherwise the 404 lists the
  // path of each printer.
  if (PrinterWorker* worker = context.Single()) return worker;
  std::string list;
  for (const auto& worker : context.workers)
    list += (list.empty() ? "" : ", ") + std::string("/printers/") + EncodePathSegment(worker->printer().id) +
            "/sockjs/";
  SendError(res, 404,
            context.workers.empty()
                ? "no printer is registered in the device tree ('jexprint setup' registers one)"
                : std::to_string(context.workers.size()) + " printers are served here, each with its own push socket (" +
                      list + ")");
  return nullptr;
}

void AnswerPushPath(ServerContext& context, const Request& req, Response& res) {
  PrinterWorker* worker = PrinterOf(context, req.matches[1], res);
  if (!worker) return;
  const sockjs::Target target = sockjs::ParsePath(req.matches[2]);
  switch (target.route) {
    case sockjs::Route::Greeting:
      res.result(http::status::ok);
      res.set(http::field::content_type, "text/plain; charset=UTF-8");
      res.body() = sockjs::kGreeting;
      return;
    case sockjs::Route::Info: {
      // Set before the branches, so that the OPTIONS answer and the 500 carry these headers too.
      for (const auto& [name, value] : sockjs::InfoHeaders(req.Header("Origin"))) res.set(name, value);
      if (req.method == "OPTIONS") {
        res.set(http::field::access_control_max_age, "31536000");
        SendStatus(res, 204);
        return;
      }
      const auto info = sockjs::InfoJson();
      if (!info) {
        SendError(res, 500, "the server has no random number to hand out");
        return;
      }
      res.result(http::status::ok);
      res.body() = Dump(*info);
      return;
    }
    case sockjs::Route::RawWebSocket:
    case sockjs::Route::SessionWebSocket:
      SendError(res, 400, "Can \"Upgrade\" only to \"WebSocket\".");
      return;
    case sockjs::Route::OtherTransport:
      SendError(res, 404, "the push socket is served over WebSocket only (the raw transport at .../sockjs/websocket, "
                          "and SockJS's websocket transport)");
      return;
    case sockjs::Route::NotFound: break;
  }
  SendError(res, 404, ReasonFor(404));
}

}  // namespace

bool IsPushPath(const std::string& path) { return std::regex_match(path, PushPattern()); }

UpgradeDecision DecideUpgrade(ServerContext& context, const Request& req, Response& refusal) {
  UpgradeDecision decision;
  std::smatch groups;
  if (!context.push || !std::regex_match(req.path, groups, PushPattern())) return decision;
  const sockjs::Target target = sockjs::ParsePath(groups[2].str());
  // An upgrade request for the greeting or /info stays NotPush and is routed as usual.
  if (target.route != sockjs::Route::RawWebSocket && target.route != sockjs::Route::SessionWebSocket)
    return decision;
  // Refused is set ahead of the checks, so that each early return below hands back the refusal;
  // only the end turns it into Accepted.
  decision.kind = UpgradeDecision::Refused;
  refusal.keep_alive(false);
  PrinterWorker* worker = PrinterOf(context, groups[1].str(), refusal);
  if (!worker) return decision;
  if (req.method != "GET") {
    SendError(refusal, 405, ReasonFor(405));
    return decision;
  }
  // Taken after the printer and method checks, so a request that fails those uses no place. The
  // ticket travels in the decision and holds the place until its last copy goes.
  decision.ticket = context.push->Admit();
  if (!decision.ticket) {
    refusal.set(http::field::retry_after, "10");
    SendError(refusal, 503, std::to_string(context.limits.maxPushSockets) +
                                " push sockets are open, the most the server takes; try again later");
    context.log.Line("refused a push socket from " + req.peer + ": " + std::to_string(context.limits.maxPushSockets) +
                     " are open");
    return decision;
  }
  decision.kind = UpgradeDecision::Accepted;
  decision.target = {worker->printer().id, target.route == sockjs::Route::SessionWebSocket};
  return decision;
}

void RegisterPushRoutes(Router& router, ServerContext& context) {
  router.Get(kPushPattern, [&context](const Request& req, Answer& answer) {
    AnswerPushPath(context, req, answer.res);
  });
  router.Options(kPushPattern, [&context](const Request& req, Answer& answer) {
    AnswerPushPath(context, req, answer.res);
  });
}

}  // namespace jexprint::server
