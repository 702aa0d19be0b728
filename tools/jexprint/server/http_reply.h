#pragma once
// Answers in the server's one style: JSON bodies, errors as {"error": text}.
#include <string>

#include <httplib.h>

#include "api_json.h"

namespace jexprint::server {

void SendJson(httplib::Response& res, int status, const json& body);
void SendError(httplib::Response& res, int status, const std::string& message);
// An error after which the rest of the request body is not read: the client
// is told to close the connection, which holds unread bytes.
void SendErrorAndClose(httplib::Response& res, int status, const std::string& message);
// "http://<host the client used>", or the server's own address when the
// client sent no usable Host header.
std::string RequestOrigin(const httplib::Request& req, const std::string& ownOrigin);

}  // namespace jexprint::server
