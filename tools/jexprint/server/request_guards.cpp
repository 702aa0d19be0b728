#include "request_guards.h"

#include "api_key.h"
#include "api_router.h"
#include "http_reply.h"
#include "progress_text.h"
#include "push/push_routes.h"
#include "url_text.h"

namespace jexprint::server {

namespace {

bool StartsWithSegment(const std::string& path, const std::string& segment) {
  return path.compare(0, segment.size(), segment) == 0 &&
         (path.size() == segment.size() || path[segment.size()] == '/');
}

// Checks the body's announced size before anything of it is read.
bool CheckBody(ServerContext& context, const Request& req, std::optional<uint64_t> length, bool chunked,
               Response& res) {
  if (!length && !chunked) return false;
  if (req.method == "POST" && ApiRouter::IsUploadPath(req.path)) {
    if (length && *length > context.limits.maxUploadBytes + kMultipartOverheadBytes) {
      SendErrorAndClose(res, 413, "the upload is larger than the server's limit of " +
                                      FormatBytes(context.limits.maxUploadBytes) + "; nothing was stored");
      context.log.Line("refused an upload of " + std::to_string(*length) + " bytes to " + Printable(req.path) +
                       ": too large");
      return true;
    }
    return false;
  }
  if (chunked) {
    SendErrorAndClose(res, 411, "a request body must come with its Content-Length");
    return true;
  }
  if (*length > kMaxCommandBodyBytes) {
    SendErrorAndClose(res, 413, "the request body is too large for a command");
    return true;
  }
  return false;
}

}  // namespace

bool NeedsApiKey(const std::string& path) {
  // A push socket carries no key (a browser's WebSocket cannot send one): it
  // authenticates with a login session, which only a keyed request gets.
  if (IsPushPath(path)) return false;
  return StartsWithSegment(path, "/api") || StartsWithSegment(path, "/printers") ||
         StartsWithSegment(path, "/pools") || StartsWithSegment(path, "/downloads");
}

bool CheckRequest(ServerContext& context, const Request& req, std::optional<uint64_t> contentLength, bool chunked,
                  Response& res) {
  // A client whose printer address ends in "/" asks for "//api/..." or
  // "/printers/<name>//api/...". It is sent on to the same address with single
  // slashes (308 keeps the method and the body), as OctoPrint's own server
  // does, so that every path is checked for the key and routed in one form.
  if (req.path.find("//") != std::string::npos) {
    res.result(http::status::permanent_redirect);
    res.set(http::field::location, MergedSlashes(req.target));
    // The body, if any, is not read here: the connection cannot carry another request.
    res.keep_alive(false);
    return true;
  }
  // Over the control socket the peer's credentials stand for the key.
  if (!req.local && NeedsApiKey(req.path) && !KeyMatches(context.key, req.Header("X-Api-Key"))) {
    SendErrorAndClose(res, 401,
                      req.Has("X-Api-Key")
                          ? "the X-Api-Key header does not hold this server's API key"
                          : "this request needs the server's API key in the X-Api-Key header (the key is in the "
                            "server's api-key file)");
    return true;
  }
  return CheckBody(context, req, contentLength, chunked, res);
}

}  // namespace jexprint::server
