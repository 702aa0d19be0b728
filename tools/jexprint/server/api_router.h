#pragma once
// Registers each OctoPrint-style endpoint twice: under a printer's own prefix
// (/printers/<id>/api/...) and at the root (/api/...), which answers only
// while exactly one printer is served.
#include <functional>
#include <string>
#include <vector>

#include <httplib.h>

#include "server_context.h"

namespace jexprint::server {

struct ApiCall {
  PrinterWorker& worker;
  std::string base;               // the absolute URL of this printer's API, ".../api"
  std::vector<std::string> args;  // the groups of the endpoint's own pattern
};

using ApiHandler = std::function<void(const ApiCall&, const httplib::Request&, httplib::Response&)>;
using ApiUploadHandler = std::function<void(const ApiCall&, const httplib::Request&, httplib::Response&,
                                            const httplib::ContentReader&)>;

class ApiRouter {
 public:
  ApiRouter(httplib::Server& http, ServerContext& context, std::string ownOrigin)
      : http_(http), context_(context), ownOrigin_(std::move(ownOrigin)) {}
  // `rest` is a regular expression for the path after "api/".
  void Get(const std::string& rest, ApiHandler handler);
  void Post(const std::string& rest, ApiHandler handler);
  void Delete(const std::string& rest, ApiHandler handler);
  void PostUpload(const std::string& rest, ApiUploadHandler handler);
  // Matches the paths PostUpload registered, for the checks made before a
  // request's body is read.
  static bool IsUploadPath(const std::string& path);

 private:
  // Finds the printer of a request; answers 404 itself when there is none.
  PrinterWorker* Resolve(const httplib::Request& req, httplib::Response& res, bool prefixed) const;
  ApiCall CallFor(PrinterWorker& worker, const httplib::Request& req, bool prefixed) const;
  template <class Add, class Handler>
  void Register(Add add, const std::string& rest, Handler handler);

  httplib::Server& http_;
  ServerContext& context_;
  const std::string ownOrigin_;
};

}  // namespace jexprint::server
