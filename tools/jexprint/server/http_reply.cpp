#include "http_reply.h"

namespace jexprint::server {

void SendJson(Response& res, int status, const json& body) {
  res.result(static_cast<unsigned>(status));
  res.set(http::field::content_type, "application/json");
  res.body() = Dump(body);
}

void SendError(Response& res, int status, const std::string& message) {
  SendJson(res, status, ErrorJson(message));
}

void SendErrorAndClose(Response& res, int status, const std::string& message) {
  SendError(res, status, message);
  res.keep_alive(false);
}

void SendStatus(Response& res, int status) {
  res.result(static_cast<unsigned>(status));
  res.body().clear();
}

std::string ReasonFor(int status) {
  switch (status) {
    case 400: return "the request is malformed";
    case 404: return "there is nothing at this address";
    case 405: return "the method is not allowed here";
    case 413: return "the request is too large";
    case 414: return "the address is too long";
    case 431: return "the request's header fields are too large";
    case 500: return "the server failed to answer";
    default: return "the request failed (HTTP " + std::to_string(status) + ")";
  }
}

std::string RequestOrigin(const Request& req, const std::string& ownOrigin) {
  const std::string host = req.Header("Host");
  if (host.empty() || host.size() > 255) return ownOrigin;
  for (const char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
    if (!allowed) return ownOrigin;
  }
  return "http://" + host;
}

}  // namespace jexprint::server
