#pragma once
// A request as the routes see it, and the answer they give. A handler fills
// the answer and returns; one that must wait (for a printer to open for a
// job, for the spool's disk work) takes the answer's Later() and answers
// from any thread when it knows, while the connection serves on.
#include <cstdint>
#include <functional>
#include <memory>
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

// A body too large to hold (a stored job to download), read in pieces on the
// disk threads while the connection sends it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual uint64_t size() const = 0;
  // Fills up to `room` bytes; 0 when it cannot go on (the connection closes).
  virtual std::size_t Read(char* into, std::size_t room) = 0;
};

class Answer {
 public:
  using Finish = std::function<void(Response)>;
  // An answer whose body comes from a source: `res` holds its head.
  using FinishStreamed = std::function<void(Response, std::shared_ptr<BodySource>)>;
  explicit Answer(Finish finish, FinishStreamed streamed = {})
      : finish_(std::move(finish)), streamed_(std::move(streamed)) {}
  Response res;
  // The answer comes later, once, through the function returned; `res` is
  // then not sent.
  Finish Later() {
    deferred_ = true;
    return finish_;
  }
  // The same for an answer with a streamed body.
  FinishStreamed LaterStreamed() {
    deferred_ = true;
    return streamed_;
  }
  bool deferred() const { return deferred_; }

 private:
  Finish finish_;
  FinishStreamed streamed_;
  bool deferred_ = false;
};

}  // namespace jexprint::server
