#include "request_guards.h"

#include <charconv>

#include "api_router.h"
#include "api_key.h"
#include "http_reply.h"
#include "progress_text.h"

namespace jexprint::server {

namespace {

bool StartsWithSegment(const std::string& path, const std::string& segment) {
  return path.compare(0, segment.size(), segment) == 0 &&
         (path.size() == segment.size() || path[segment.size()] == '/');
}

std::optional<uint64_t> ContentLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string text = req.get_header_value("Content-Length");
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return UINT64_MAX;
  return value;
}

// Checks the body's announced size before anything of it is read.
httplib::Server::HandlerResponse CheckBody(ServerContext& context, const httplib::Request& req,
                                           httplib::Response& res) {
  const auto length = ContentLength(req);
  const bool chunked = req.has_header("Transfer-Encoding");
  if (!length && !chunked) return httplib::Server::HandlerResponse::Unhandled;
  if (req.method == "POST" && ApiRouter::IsUploadPath(req.path)) {
    if (length && *length > context.limits.maxUploadBytes + kMultipartOverheadBytes) {
      SendErrorAndClose(res, 413, "the upload is larger than the server's limit of " +
                                      FormatBytes(context.limits.maxUploadBytes) + "; nothing was stored");
      context.log.Line("refused an upload of " + std::to_string(*length) + " bytes to " + Printable(req.path) +
                       ": too large");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }
  if (chunked) {
    SendErrorAndClose(res, 411, "a request body must come with its Content-Length");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (*length > kMaxCommandBodyBytes) {
    SendErrorAndClose(res, 413, "the request body is too large for a command");
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

std::string ReasonFor(int status) {
  switch (status) {
    case 400: return "the request is malformed";
    case 404: return "there is nothing at this address";
    case 405: return "the method is not allowed here";
    case 413: return "the request is too large";
    case 414: return "the address is too long";
    case 416: return "the range cannot be served";
    case 500: return "the server failed to answer";
    default: return "the request failed (HTTP " + std::to_string(status) + ")";
  }
}

// The request's target with every run of slashes in its path made one slash;
// the query stays as it was sent.
std::string MergedSlashes(const std::string& target) {
  const size_t query = target.find('?');
  std::string merged;
  for (size_t i = 0; i < target.size(); ++i) {
    if (i < query && target[i] == '/' && !merged.empty() && merged.back() == '/') continue;
    merged += target[i];
  }
  return merged;
}

// Checks what can be checked before anything of the body is read: the path's
// form, the key and the body's announced size. Handled: the answer is in `res`.
httplib::Server::HandlerResponse CheckRequest(ServerContext& context, const httplib::Request& req,
                                              httplib::Response& res) {
  // A client whose printer address ends in "/" asks for "//api/..." or
  // "/printers/<name>//api/...". It is sent on to the same address with single
  // slashes (308 keeps the method and the body), as OctoPrint's own server
  // does, so that every path is checked for the key and routed in one form.
  if (req.path.find("//") != std::string::npos) {
    res.set_redirect(MergedSlashes(req.target), 308);
    // The body, if any, is not read here: the connection cannot carry another request.
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (NeedsApiKey(req.path) && !KeyMatches(context.key, req.get_header_value("X-Api-Key"))) {
    SendErrorAndClose(res, 401,
                      req.has_header("X-Api-Key")
                          ? "the X-Api-Key header does not hold this server's API key"
                          : "this request needs the server's API key in the X-Api-Key header (the key is in the "
                            "server's api-key file)");
    return httplib::Server::HandlerResponse::Handled;
  }
  return CheckBody(context, req, res);
}

}  // namespace

bool NeedsApiKey(const std::string& path) { return StartsWithSegment(path, "/api") || StartsWithSegment(path, "/printers"); }

void InstallRequestGuards(httplib::Server& http, ServerContext& context) {
  http.set_pre_routing_handler([&context](const httplib::Request& req, httplib::Response& res) {
    return CheckRequest(context, req, res);
  });
  // A client that waits for "100 Continue" gets it, and then the refusal
  // before its body is through: the library's own refusal of the 100 would
  // go without a Content-Length, and the client would send the body anyway.
  // Errors the HTTP library answers itself (a malformed request line or
  // headers, an unknown path) get a JSON body too.
  http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    SendJson(res, res.status, ErrorJson(ReasonFor(res.status)));
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler([&context](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    context.log.Line("error serving " + Printable(req.method) + " " + Printable(req.path) + ": " + what);
    SendError(res, 500, "the server failed to answer: " + what);
  });
  http.set_logger([&context](const httplib::Request& req, const httplib::Response& res) {
    // Refusals and changes; the many status polls stay out of the log.
    if (res.status < 400 && req.method == "GET") return;
    context.log.Line(Printable(req.method) + " " + Printable(req.path) + " " + std::to_string(res.status) + " from " +
                     req.remote_addr +
                     (req.has_header("User-Agent") ? " (" + Printable(req.get_header_value("User-Agent")) + ")" : ""));
  });
}

}  // namespace jexprint::server
