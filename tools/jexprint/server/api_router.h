#pragma once
// Registers each OctoPrint-style endpoint three times: under a printer's own
// prefix (/printers/<id>/api/...), under a pool's (/pools/<name>/api/...),
// and at the root (/api/...), which answers only while exactly one printer
// is served. A pool's call carries the pool, and the printer its answers
// speak for (PrintQueue::Representative).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "router.h"
#include "server_context.h"

namespace jexprint::server {

struct ApiCall {
  PrinterWorker& worker;
  std::string base;               // the absolute URL of this printer's API, ".../api"
  std::vector<std::string> args;  // the groups of the endpoint's own pattern
  const PrinterPool* pool = nullptr;  // a call under /pools/<name>/
  // Where the call sends jobs and whose jobs it lists: the pool, else the printer.
  QueueTarget Target() const { return pool ? QueueTarget{nullptr, pool} : QueueTarget{&worker, nullptr}; }
  // The spool's owner of the jobs it lists and selects: the printer's id, or the pool's.
  std::string Owner() const { return pool ? pool->owner : worker.printer().id; }
};

using ApiHandler = std::function<void(const ApiCall&, const Request&, Answer&)>;

// The routes that act on one printer (G-code, temperatures, connect and
// disconnect, its display name) have no one printer under a pool's prefix:
// there they answer 409 with the pool's printers' own addresses, and true.
bool RefusedOnPool(const ApiCall& call, Answer& answer);
using ApiUploadHandler = std::function<std::unique_ptr<UploadSink>(const ApiCall&, const Request&, Answer&)>;

class ApiRouter {
 public:
  ApiRouter(Router& router, ServerContext& context) : router_(router), context_(context) {}
  // `rest` is a regular expression for the path after "api/".
  void Get(const std::string& rest, ApiHandler handler);
  void Post(const std::string& rest, ApiHandler handler);
  void Delete(const std::string& rest, ApiHandler handler);
  void PostUpload(const std::string& rest, ApiUploadHandler handler);
  // Matches the paths PostUpload registered, for the checks made before a
  // request's body is read.
  static bool IsUploadPath(const std::string& path);

 private:
  enum class Prefix { Printer, Pool, Root };
  static const char* PatternOf(Prefix prefix);
  // Finds the printer (and pool) of a request; answers 404 itself when there is none.
  PrinterWorker* Resolve(const Request& req, Response& res, Prefix prefix, const PrinterPool*& pool) const;
  ApiCall CallFor(PrinterWorker& worker, const PrinterPool* pool, const Request& req, Prefix prefix) const;
  void Register(void (Router::*add)(const std::string&, Handler), const std::string& rest, ApiHandler handler);

  Router& router_;
  ServerContext& context_;
};

}  // namespace jexprint::server
