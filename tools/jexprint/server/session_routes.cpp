// Who a client is. The server has one credential, its API key: a request
// that carries it (or comes over the admitted control socket) is the key's
// holder, and POST /api/login hands that holder a login session, which the
// push socket takes instead of the key. A login with a user name and a
// password is refused: the server has no user accounts.
#include "client_routes.h"
#include "http_reply.h"
#include "push/user_records.h"

namespace jexprint::server {

std::optional<json> JsonObjectBody(const Request& req, Response& res) {
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    SendError(res, 400, "the body is not valid JSON");
    return std::nullopt;
  }
  if (!body.is_object()) {
    SendError(res, 400, "the body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

void RegisterSessionRoutes(ApiRouter& router, ServerContext& context) {
  router.Post("login", [&context](const ApiCall&, const Request& req, Answer& answer) {
    const auto body = JsonObjectBody(req, answer.res);
    if (!body) return;
    if (body->contains("user") || body->contains("pass")) {
      SendError(answer.res, 403, "this server has no user accounts: log in with its API key in the X-Api-Key header "
                                 "and {\"passive\": true}");
      return;
    }
    const std::string session = context.sessions.Create(kApiUserName);
    if (session.empty()) {
      SendError(answer.res, 500, "the server could not make a login session (no random bytes from the system)");
      return;
    }
    SendJson(answer.res, 200, LoginJson(kApiUserName, session));
  });
  router.Post("logout", [&context](const ApiCall&, const Request& req, Answer& answer) {
    const auto body = JsonObjectBody(req, answer.res);
    if (!body) return;
    // The session it names ends; the key itself stays valid.
    if (body->contains("session") && (*body)["session"].is_string())
      context.sessions.End((*body)["session"].get<std::string>());
    SendStatus(answer.res, 204);
  });
  router.Get("currentuser", [](const ApiCall&, const Request&, Answer& answer) {
    SendJson(answer.res, 200, CurrentUserJson(kApiUserName));
  });
}

}  // namespace jexprint::server
