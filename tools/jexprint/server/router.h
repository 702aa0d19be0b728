#pragma once
// The server's routes: a method and a regular expression for the whole path,
// tried in the order they were added (uploads first for POST), as the
// request's head arrives. An upload's handler sees only the head and gives a
// sink for the body, or refuses it before one byte of it is read.
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "http_message.h"
#include "upload_sink.h"

namespace jexprint::server {

using Handler = std::function<void(const Request&, Answer&)>;
// Null with the refusal in the answer, or the sink that takes the body.
using UploadHandler = std::function<std::unique_ptr<UploadSink>(const Request&, Answer&)>;

struct Route {
  const Handler* handler = nullptr;
  const UploadHandler* upload = nullptr;
};

class Router {
 public:
  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  void Delete(const std::string& pattern, Handler handler);
  void Options(const std::string& pattern, Handler handler);
  void PostUpload(const std::string& pattern, UploadHandler handler);
  // The route for the request's method and path (HEAD takes GET's), with the
  // pattern's groups put into `request.matches`; nullopt when none fits.
  std::optional<Route> Match(Request& request) const;

 private:
  struct Entry {
    std::string method;
    std::regex pattern;
    Handler handler;
    UploadHandler upload;
  };
  std::vector<Entry> entries_;
};

}  // namespace jexprint::server
