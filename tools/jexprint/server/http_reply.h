#pragma once
// Answers in the server's one style: JSON bodies, errors as {"error": text}.
#include <string>

#include "api_json.h"
#include "http_message.h"

namespace jexprint::server {

void SendJson(Response& res, int status, const json& body);
void SendError(Response& res, int status, const std::string& message);
// An error after which the rest of the request body is not read: the
// connection closes after the answer, which then holds unread bytes.
void SendErrorAndClose(Response& res, int status, const std::string& message);
// A status without a body (204).
void SendStatus(Response& res, int status);
// The text of an error the server answers without a route's help (a
// malformed request, an unknown path), as {"error"} holds it.
std::string ReasonFor(int status);
// "http://<host the client used>", or the server's own address when the
// client sent no usable Host header.
std::string RequestOrigin(const Request& req, const std::string& ownOrigin);

}  // namespace jexprint::server
