#pragma once
// A request as the routes see it, and the answer they give. A handler fills
// the answer and returns; one that must wait (for a printer to open for a
// job, for the spool's disk work) takes the answer's Later() and answers
// from any thread when it knows, while the connection serves on.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace jexprint::server {

namespace http = boost::beast::http;

using Response = http::response<http::string_body>;
using RequestHead = http::request_header<>;

struct Request {
  const RequestHead* head = nullptr;
  std::string method;                // "GET"
  std::string target;                // as the client sent it
  std::string path;                  // the target's path, percent-decoded
  std::string body;                  // a command's body; empty for an upload
  std::vector<std::string> matches;  // the route pattern's groups; [0] is the whole path
  std::string peer;                  // who sent it, for the log
  bool local = false;                // over the control socket: the peer was admitted, no key is needed
  bool Has(std::string_view field) const;
  std::string Header(std::string_view field) const;
};

class Answer {
 public:
  using Finish = std::function<void(Response)>;
  explicit Answer(Finish finish) : finish_(std::move(finish)) {}
  Response res;
  // The answer comes later, once, through the function returned; `res` is
  // then not sent.
  Finish Later() {
    deferred_ = true;
    return finish_;
  }
  bool deferred() const { return deferred_; }

 private:
  Finish finish_;
  bool deferred_ = false;
};

}  // namespace jexprint::server
