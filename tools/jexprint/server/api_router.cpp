#include "api_router.h"

#include <regex>

#include "http_reply.h"
#include "url_text.h"

namespace jexprint::server {

namespace {

constexpr char kPrefixed[] = R"(/printers/([^/]+)/api/)";
constexpr char kRoot[] = R"(/api/)";

}  // namespace

bool ApiRouter::IsUploadPath(const std::string& path) {
  static const std::regex upload(R"((/printers/[^/]+)?/api/files/local/?)");
  return std::regex_match(path, upload);
}

PrinterWorker* ApiRouter::Resolve(const Request& req, Response& res, bool prefixed) const {
  if (prefixed) {
    PrinterWorker* worker = context_.Find(req.matches[1]);
    if (!worker) SendError(res, 404, "no printer '" + req.matches[1] + "' is served here; GET /printers lists them");
    return worker;
  }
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

ApiCall ApiRouter::CallFor(PrinterWorker& worker, const Request& req, bool prefixed) const {
  ApiCall call{worker, RequestOrigin(req, context_.ownOrigin), {}};
  call.base += prefixed ? "/printers/" + EncodePathSegment(worker.printer().id) + "/api" : "/api";
  for (std::size_t i = prefixed ? 2 : 1; i < req.matches.size(); ++i) call.args.push_back(req.matches[i]);
  return call;
}

void ApiRouter::Register(void (Router::*add)(const std::string&, Handler), const std::string& rest,
                         ApiHandler handler) {
  for (const bool prefixed : {true, false})
    (router_.*add)(std::string(prefixed ? kPrefixed : kRoot) + rest,
                   [this, prefixed, handler](const Request& req, Answer& answer) {
                     if (PrinterWorker* worker = Resolve(req, answer.res, prefixed))
                       handler(CallFor(*worker, req, prefixed), req, answer);
                   });
}

void ApiRouter::Get(const std::string& rest, ApiHandler handler) { Register(&Router::Get, rest, std::move(handler)); }

void ApiRouter::Post(const std::string& rest, ApiHandler handler) { Register(&Router::Post, rest, std::move(handler)); }

void ApiRouter::Delete(const std::string& rest, ApiHandler handler) {
  Register(&Router::Delete, rest, std::move(handler));
}

void ApiRouter::PostUpload(const std::string& rest, ApiUploadHandler handler) {
  for (const bool prefixed : {true, false})
    router_.PostUpload(std::string(prefixed ? kPrefixed : kRoot) + rest,
                       [this, prefixed, handler](const Request& req, Answer& answer) -> std::unique_ptr<UploadSink> {
                         PrinterWorker* worker = Resolve(req, answer.res, prefixed);
                         if (!worker) {
                           answer.res.keep_alive(false);  // the body stays unread
                           return nullptr;
                         }
                         return handler(CallFor(*worker, req, prefixed), req, answer);
                       });
}

}  // namespace jexprint::server
