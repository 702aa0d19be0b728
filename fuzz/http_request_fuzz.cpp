// What the print server makes of a client's bytes before any route runs:
// the request head through Beast's parser as the server sets it up (fed in
// pieces, as reads bring it), the target's path and the multipart boundary
// taken from it, and the rest as an upload's multipart body through the
// server's own parser, cut into pieces anywhere. The parts must not depend on
// where the body was cut.
//
// Layout: the last byte seeds the piece sizes; everything before it is the
// bytes a client sent (a head, then a body).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "fuzz_support.h"
#include "multipart_parser.h"
#include "url_text.h"

namespace {

namespace http = boost::beast::http;
using jexprint::server::MultipartParser;
using jexprint::server::MultipartPart;

struct Events {
  std::string log;  // every part and its content, in order
  bool ok = true;
  bool finished = false;
};

// Piece sizes from a small generator: 1 to 64 bytes, now and then larger.
struct Cuts {
  uint32_t state;
  std::size_t Next() {
    state = state * 1103515245u + 12345u;
    const uint32_t value = state >> 16;
    return value % 8 == 0 ? 1 + value % 4096 : 1 + value % 64;
  }
};

Events ParseBody(std::string_view boundary, std::string_view body, Cuts* cuts) {
  Events events;
  MultipartParser parser(boundary, {[&](const MultipartPart& part) {
                                      events.log += "\n[part " + part.name + "|" + part.filename + "|" +
                                                    part.contentType + (part.hasFilename ? "|file]" : "]");
                                      return true;
                                    },
                                    [&](const char* data, std::size_t length) {
                                      JEX_FUZZ_CHECK(length > 0);
                                      events.log.append(data, length);
                                      return true;
                                    },
                                    [&] {
                                      events.log += "[end]";
                                      return true;
                                    }});
  std::size_t at = 0;
  while (at < body.size() && events.ok) {
    const std::size_t length = cuts ? std::min(cuts->Next(), body.size() - at) : body.size() - at;
    events.ok = parser.Feed(body.data() + at, length);
    at += length;
  }
  events.finished = parser.Finish();
  JEX_FUZZ_CHECK(!(events.finished && parser.failed()));
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Cuts cuts{data[size - 1]};
  const std::string_view sent(reinterpret_cast<const char*>(data), size - 1);

  // The head, as the server's session reads it.
  http::request_parser<http::empty_body> head;
  head.header_limit(8192);
  head.body_limit(UINT64_MAX);
  boost::beast::error_code error;
  std::size_t used = 0;
  // The bytes a read buffer holds grow piece by piece; the parser takes what
  // it can of them each time.
  for (std::size_t end = 0; !head.is_header_done();) {
    end = std::min(sent.size(), end + cuts.Next());
    error = {};
    used += head.put(boost::asio::buffer(sent.data() + used, end - used), error);
    JEX_FUZZ_CHECK(used <= end);
    if (error == http::error::need_more && end < sent.size()) continue;
    if (error) break;
  }
  std::string boundary = "fuzz-boundary";
  if (head.is_header_done() && !error) {
    const auto& request = head.get();
    const std::string target(request.target());
    const std::string path = jexprint::server::PathOfTarget(target);
    JEX_FUZZ_CHECK(path.size() <= target.size());
    const std::string merged = jexprint::server::MergedSlashes(target);
    const std::string mergedPath = merged.substr(0, merged.find('?'));
    JEX_FUZZ_CHECK(mergedPath.find("//") == std::string::npos);
    const auto type = request.find(http::field::content_type);
    if (type != request.end()) {
      const std::string_view contentType(type->value().data(), type->value().size());
      const std::string found = jexprint::server::MultipartBoundary(contentType);
      JEX_FUZZ_CHECK(found.size() <= 200);
      JEX_FUZZ_CHECK(found.empty() || jexprint::server::IsMultipartFormData(contentType));
      if (!found.empty()) boundary = found;
    }
  }

  // The rest as an upload's body: cut anywhere, the same parts as whole.
  const std::string_view body = sent.substr(used);
  const Events whole = ParseBody(boundary, body, nullptr);
  const Events pieces = ParseBody(boundary, body, &cuts);
  JEX_FUZZ_CHECK(whole.ok == pieces.ok);
  JEX_FUZZ_CHECK(whole.finished == pieces.finished);
  if (whole.ok) JEX_FUZZ_CHECK(whole.log == pieces.log);
  return 0;
}
