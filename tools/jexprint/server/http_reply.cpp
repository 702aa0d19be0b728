/*
 * Builds the JSON replies and the address that clients are told to use. Errors pass through the
 * same path as other replies, so they share one format.
 */
#include "http_reply.h"

namespace jexprint::server {

void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(Dump(body), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  SendJson(res, status, ErrorJson(message));
}

void SendErrorAndClose(httplib::Response& res, int status, const std::string& message) {
  SendError(res, status, message);
  res.set_header("Connection", "close");
}

std::string RequestOrigin(const httplib::Request& req, const std::string& ownOrigin) {
  const std::string host = req.get_header_value("Host");
  if (host.empty() || host.size() > 255) return ownOrigin;
  for (const char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
    if (!allowed) return ownOrigin;
  }
  return "http://" + host;
}

}  // namespace jexprint::server
