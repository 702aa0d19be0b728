/*
 * Maps each registered endpoint onto two regular expressions, one for a path that names a printer
 * and one for the bare root. A matching request first has its printer resolved, which may end it
 * with a 404, and then gets an ApiCall with the worker, the absolute API address and the
 * endpoint's own groups. Handlers thus run with a printer already chosen and needn't know which
 * form the client used.
 */
#include "api_router.h"

#include <regex>

#include "http_reply.h"
#include "url_text.h"

namespace jexprint::server {

namespace {

// The group here takes one path segment and is group 1 of each prefixed pattern, which shifts the
// endpoint's own groups by one. Resolve and CallFor both rely on that number.
constexpr char kPrefixed[] = R"(/printers/([^/]+)/api/)";
constexpr char kRoot[] = R"(/api/)";

}  // namespace

bool ApiRouter::IsUploadPath(const std::string& path) {
  // Both address forms match, with or without a final slash. A path that goes on with a file name
  // does not, since regex_match must consume the whole path.
  static const std::regex upload(R"((/printers/[^/]+)?/api/files/local/?)");
  return std::regex_match(path, upload);
}

PrinterWorker* ApiRouter::Resolve(const httplib::Request& req, httplib::Response& res, bool prefixed) const {
  if (prefixed) {
    PrinterWorker* worker = context_.Find(req.matches[1]);
    if (!worker) SendError(res, 404, "no printer '" + std::string(req.matches[1]) + "' is served here; GET /printers lists them");
    return worker;
  }
  if (PrinterWorker* worker = context_.Single()) return worker;
  if (context_.workers.empty()) {
    SendError(res, 404, "no printer is registered in the device tree ('jexprint setup' registers one)");
    return nullptr;
  }
  std::string list;
  // Ids are encoded, so the listed paths can be used in a URL as they stand.
  for (const auto& worker : context_.workers)
    list += (list.empty() ? "" : ", ") + std::string("/printers/") + EncodePathSegment(worker->printer().id) + "/";
  SendError(res, 404,
            std::to_string(context_.workers.size()) +
                " printers are served here: give the slicer the printer's own address, http://HOST:PORT" +
                "/printers/<name>/ (" + list + ")");
  return nullptr;
}

ApiCall ApiRouter::CallFor(PrinterWorker& worker, const httplib::Request& req, bool prefixed) const {
  ApiCall call{worker, RequestOrigin(req, ownOrigin_), {}};
  call.base += prefixed ? "/printers/" + EncodePathSegment(worker.printer().id) + "/api" : "/api";
  // matches[0] is the whole path. For "files/local/(.+)" the file name is matches[2] in the
  // prefixed form and matches[1] at the root, yet args[0] in both.
  for (std::size_t i = prefixed ? 2 : 1; i < req.matches.size(); ++i) call.args.push_back(req.matches[i]);
  return call;
}

template <class Add, class Handler>
void ApiRouter::Register(Add add, const std::string& rest, Handler handler) {
  for (const bool prefixed : {true, false}) {
    // The handler is copied into each closure, because moving it would leave the second form with
    // an empty one. The reader pack is empty for plain handlers and holds the content reader for
    // uploads.
    add(std::string(prefixed ? kPrefixed : kRoot) + rest, [this, prefixed, handler](const httplib::Request& req,
                                                                                     httplib::Response& res,
                                                                                     auto&&... reader) {
      PrinterWorker* worker = Resolve(req, res, prefixed);
      if (!worker) return;
      handler(CallFor(*worker, req, prefixed), req, res, reader...);
    });
  }
}

void ApiRouter::Get(const std::string& rest, ApiHandler handler) {
  Register([this](const std::string& pattern, auto fn) { http_.Get(pattern, httplib::Server::Handler(fn)); }, rest,
           std::move(handler));
}

void ApiRouter::Post(const std::string& rest, ApiHandler handler) {
  Register([this](const std::string& pattern, auto fn) { http_.Post(pattern, httplib::Server::Handler(fn)); }, rest,
           std::move(handler));
}

void ApiRouter::Delete(const std::string& rest, ApiHandler handler) {
  Register([this](const std::string& pattern, auto fn) { http_.Delete(pattern, httplib::Server::Handler(fn)); },
           rest, std::move(handler));
}

void ApiRouter::PostUpload(const std::string& rest, ApiUploadHandler handler) {
  Register(
      [this](const std::string& pattern, auto fn) {
        // Naming this handler type selects the Post overload that passes a content reader, so the
        // handler consumes the body itself.
        http_.Post(pattern, httplib::Server::HandlerWithContentReader(fn));
      },
      rest, std::move(handler));
}

}  // namespace jexprint::server
