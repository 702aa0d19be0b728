/*
 * Sorts request paths into SockJS routes, wraps outgoing JSON in frames, unpacks client frames and
 * builds the /info answer. It keeps no state: each function works from its arguments alone, except
 * that the /info entropy is drawn afresh on each call. Message and close frames both pass through
 * the same escaping step, which expects finished JSON text. Input that cannot be read comes back
 * as NotFound or nullopt, and the caller decides what happens to the connection.
 */
#include "push/sockjs_codec.h"

#include <cstdio>

#include "push/secure_random.h"

namespace jexprint::server::sockjs {

namespace {

constexpr std::size_t kMaxSegment = 256;

bool IsTransport(std::string_view name) {
  for (const char* known : {"xhr", "xhr_send", "xhr_streaming", "eventsource", "htmlfile", "jsonp", "jsonp_send"})
    if (name == known) return true;
  return false;
}

// The code point of the three-byte UTF-8 sequence at `at`, if it is one.
std::optional<unsigned> ThreeByteCodePoint(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[at]);
  const auto b1 = static_cast<unsigned char>(text[at + 1]);
  const auto b2 = static_cast<unsigned char>(text[at + 2]);
  if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return std::nullopt;
  // The lead byte gives four bits and the others six each: E2 80 A8 becomes 0x2000 + 0 + 0x28 =
  // U+2028.
  return ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

// The last range needs no upper bound, because three bytes reach no further than U+FFFF.
bool EscapedByServer(unsigned cp) {
  return (cp >= 0x200C && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x2060 && cp <= 0x206F) ||
         cp >= 0xFFF0;
}

// Visible ASCII only: a space, CR or LF would let the value break out of the header line it is
// copied into.
bool HeaderSafe(std::string_view value) {
  if (value.empty() || value.size() > 1024) return false;
  for (const char c : value)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

}  // namespace

bool ValidSegment(std::string_view segment) {
  return !segment.empty() && segment.size() <= kMaxSegment && segment.find_first_of("./") == std::string_view::npos;
}

Target ParsePath(std::string_view rest) {
  // Without a '?' find gives npos and the whole path stays; "/info?t=1" becomes "/info".
  rest = rest.substr(0, rest.find('?'));
  Target target;
  if (rest.empty() || rest == "/") {
    target.route = Route::Greeting;
    return target;
  }
  if (rest == "/info") {
    target.route = Route::Info;
    return target;
  }
  if (rest == "/websocket") {
    target.route = Route::RawWebSocket;
    return target;
  }
  if (rest.front() != '/') return target;
  rest.remove_prefix(1);
  std::vector<std::string_view> parts;
  // A fourth part is enough to know the path is too deep, so splitting stops there.
  // "/a/b/websocket/" gives an empty fourth part and is therefore NotFound.
  while (parts.size() < 4) {
    const auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.size() != 3 || !ValidSegment(parts[0]) || !ValidSegment(parts[1])) return target;
  if (parts[2] == "websocket") target.route = Route::SessionWebSocket;
  else if (IsTransport(parts[2])) target.route = Route::OtherTransport;
  else return target;
  // Set only once the route is known, so a NotFound target carries no half-parsed names.
  target.server = parts[0];
  target.session = parts[1];
  target.transport = parts[2];
  return target;
}

std::string EscapeForSockJs(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // Lead bytes of three-byte sequences start at 0xE0. Four-byte leads pass this test too, but
    // fail the mask in ThreeByteCodePoint and are copied byte by byte.
    if (static_cast<unsigned char>(json[i]) >= 0xE0) {
      const auto cp = ThreeByteCodePoint(json, i);
      if (cp && EscapedByServer(*cp)) {
        // Room for a backslash, 'u', four hex digits and the terminating zero.
        char escape[7];
        std::snprintf(escape, sizeof escape, "\\u%04x", *cp);
        out += escape;
        // Skips two of the three bytes; the loop's own step skips the third.
        i += 2;
        continue;
      }
    }
    out.push_back(json[i]);
  }
  return out;
}

std::string MessageFrame(const std::vector<std::string>& messages) {
  std::string frame = "a[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) frame.push_back(',');
    // Each text goes in as it stands, without quotes, so it must already be complete JSON: {"x":1}
    // and {"y":2} give a[{"x":1},{"y":2}].
    frame += EscapeForSockJs(messages[i]);
  }
  frame.push_back(']');
  return frame;
}

std::string CloseFrame(int code, std::string_view reason) {
  const std::string quoted =
      nlohmann::json(std::string(reason)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "c[" + std::to_string(code) + "," + EscapeForSockJs(quoted) + "]";
}

std::optional<std::vector<std::string>> ParseClientFrame(std::string_view frame) {
  std::vector<std::string> messages;
  // An empty list is not a failure: the push socket carries on after it, but closes on nullopt.
  if (frame.empty()) return messages;
  if (frame.size() > kMaxClientFrame) return std::nullopt;
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
  const auto parsed = nlohmann::json::parse(frame.begin(), frame.end(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  // A message is a string holding its JSON; anything else in the frame is
  // not one (OctoPrint would fail to read it and pass over it).
  if (parsed.is_array()) {
    for (const auto& item : parsed)
      if (item.is_string()) messages.push_back(item.get<std::string>());
  } else if (parsed.is_string()) {
    messages.push_back(parsed.get<std::string>());
  }
  return messages;
}

std::optional<nlohmann::json> InfoJson() {
  const auto entropy = RandomUint32();
  if (!entropy) return std::nullopt;
  return nlohmann::json{
      {"websocket", true}, {"cookie_needed", false}, {"origins", nlohmann::json::array({"*:*"})}, {"entropy", *entropy}};
}

std::vector<std::pair<std::string, std::string>> InfoHeaders(std::string_view origin) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Cache-Control", "no-store, no-cache, no-transform, must-revalidate, max-age=0"},
      {"Access-Control-Allow-Methods", "OPTIONS, GET"},
  };
  // Browsers refuse credentials together with "*", so that header goes out only when the origin is
  // named. Vary is needed because the answer then differs from one origin to the next.
  if (HeaderSafe(origin)) {
    headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    headers.emplace_back("Access-Control-Allow-Credentials", "true");
    headers.emplace_back("Vary", "Origin");
  } else {
    headers.emplace_back("Access-Control-Allow-Origin", "*");
  }
  return headers;
}

}  // namespace jexprint::server::sockjs
