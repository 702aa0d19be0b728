/*
 * Registers each API path under three prefixes, one printer, one pool and the bare root, and gives
 * the handlers a uniform ApiCall. When a request comes in, Resolve finds the worker for its prefix
 * or sends the error itself, and CallFor then builds the call with the base URL and the remaining
 * path parts. Handlers that act on a single printer can ask RefusedOnPool first and must stop when
 * it returns true, as the answer is then written.
 */
#include "api_router.h"

#include <regex>

#include "http_reply.h"
#include "url_text.h"

namespace jexprint::server {

namespace {

// The prefixes end in a slash, so the rest of a pattern starts without one. The first two capture
// a name as group 1 and the root captures nothing, which CallFor allows for.
constexpr char kPrefixed[] = R"(/printers/([^/]+)/api/)";
constexpr char kPool[] = R"(/pools/([^/]+)/api/)";
constexpr char kRoot[] = R"(/api/)";

}  // namespace

bool RefusedOnPool(const ApiCall& call, Answer& answer) {
  if (!call.pool) return false;
  // ".../pools/NAME/api" becomes ".../printers/ID/api" for each member.
  const std::string origin = call.base.substr(0, call.base.rfind("/pools/"));
  std::string list;
  for (const std::string& id : call.pool->printerIds)
    list += (list.empty() ? "" : ", ") + origin + "/printers/" + EncodePathSegment(id) + "/api";
  json body = {{"error", "the pool '" + call.pool->name + "' has several printers, and this acts on one: send it to " +
                             "one printer's address (" + list + ")"},
               {"reason", "pool"}};
  SendJson(answer.res, 409, body);
  return true;
}

bool ApiRouter::IsUploadPath(const std::string& path) {
  static const std::regex upload(R"((/printers/[^/]+|/pools/[^/]+)?/api/files/local/?)");
  return std::regex_match(path, upload);
}

// Returns the worker that answers for the request, or null after it has sent a 404, so callers add
// no answer of their own. `pool` is set for the pool prefix alone; there the worker is the pool's
// representative, and a handler tells the two cases apart by the pool pointer.
PrinterWorker* ApiRouter::Resolve(const Request& req, Response& res, Prefix prefix,
                                  const PrinterPool*& pool) const {
  pool = nullptr;
  if (prefix == Prefix::Printer) {
    PrinterWorker* worker = context_.Find(req.matches[1]);
    if (!worker) SendError(res, 404, "no printer '" + req.matches[1] + "' is served here; GET /printers lists them");
    return worker;
  }
  if (prefix == Prefix::Pool) {
    pool = context_.queue->FindPool(req.matches[1]);
    if (!pool) {
      SendError(res, 404, "no pool '" + req.matches[1] + "' is served here; GET /pools lists them");
      return nullptr;
    }
    return &context_.queue->Representative(*pool);
  }
  // The root address names no printer, so it works when Single() gives one. Otherwise the error
  // tells an empty server from one with several printers and lists their addresses.
  if (PrinterWorker* worker = context_.Single()) return worker;
  if (context_.workers.empty()) {
    SendError(res, 404, "no printer is registered in the device tree ('jexprint setup' registers one)");
    return nullptr;
  }
  std::string list;
  for (const auto& worker : context_.workers)
    list += (list.empty() ? "" : ", ") + std::string("/printers/") + EncodePathSegment(worker->printer().id) + "/";
  SendError(res, 404,
            std::to_string(context_.workers.size()) +
                " printers are served here: give the slicer the printer's own address, http://HOST:PORT" +
                "/printers/<name>/ (" + list + ")");
  return nullptr;
}

// Needs the pool that Resolve found when the prefix is Pool, since its name is read here.
ApiCall ApiRouter::CallFor(PrinterWorker& worker, const PrinterPool* pool, const Request& req, Prefix prefix) const {
  ApiCall call{worker, RequestOrigin(req, context_.ownOrigin), {}, pool};
  if (prefix == Prefix::Printer) call.base += "/printers/" + EncodePathSegment(worker.printer().id) + "/api";
  else if (prefix == Prefix::Pool) call.base += "/pools/" + EncodePathSegment(pool->name) + "/api";
  else call.base += "/api";
  // Skips the prefix's own group, so a handler sees the same arguments under each prefix. For the
  // rest "files/local/(.+)", both "/printers/x/api/files/local/a.gcode" and
  // "/api/files/local/a.gcode" give args[0] as "a.gcode".
  for (std::size_t i = prefix == Prefix::Root ? 1 : 2; i < req.matches.size(); ++i) call.args.push_back(req.matches[i]);
  return call;
}

const char* ApiRouter::PatternOf(Prefix prefix) {
  switch (prefix) {
    case Prefix::Printer: return kPrefixed;
    case Prefix::Pool: return kPool;
    default: return kRoot;
  }
}

// `add` chooses the router method, so one loop serves Get, Post and Delete. The stored functions
// hold `this` and their own copy of the handler, so this object has to stay in place as long as
// the router may call them.
void ApiRouter::Register(void (Router::*add)(const std::string&, Handler), const std::string& rest,
                         ApiHandler handler) {
  for (const Prefix prefix : {Prefix::Printer, Prefix::Pool, Prefix::Root})
    (router_.*add)(std::string(PatternOf(prefix)) + rest,
                   [this, prefix, handler](const Request& req, Answer& answer) {
                     const PrinterPool* pool = nullptr;
                     if (PrinterWorker* worker = Resolve(req, answer.res, prefix, pool))
                       handler(CallFor(*worker, pool, req, prefix), req, answer);
                   });
}

void ApiRouter::Get(const std::string& rest, ApiHandler handler) { Register(&Router::Get, rest, std::move(handler)); }

void ApiRouter::Post(const std::string& rest, ApiHandler handler) { Register(&Router::Post, rest, std::move(handler)); }

void ApiRouter::Delete(const std::string& rest, ApiHandler handler) {
  Register(&Router::Delete, rest, std::move(handler));
}

void ApiRouter::PostUpload(const std::string& rest, ApiUploadHandler handler) {
  for (const Prefix prefix : {Prefix::Printer, Prefix::Pool, Prefix::Root})
    router_.PostUpload(std::string(PatternOf(prefix)) + rest,
                       [this, prefix, handler](const Request& req, Answer& answer) -> std::unique_ptr<UploadSink> {
                         const PrinterPool* pool = nullptr;
                         PrinterWorker* worker = Resolve(req, answer.res, prefix, pool);
                         if (!worker) {
                           // The body is still on its way when the request is refused here. On a
                           // connection kept open its bytes would be read as the next request, so
                           // the connection is closed after the answer.
                           answer.res.keep_alive(false);  // the body stays unread
                           return nullptr;
                         }
                         return handler(CallFor(*worker, pool, req, prefix), req, answer);
                       });
}

}  // namespace jexprint::server
