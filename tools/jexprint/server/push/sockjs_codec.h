#pragma once
// SockJS, the framing that sockjs-client (the client OctoPrint's own page
// uses) speaks on top of a WebSocket, without the transport: which path
// under a printer's `/sockjs` prefix asks for what, the `/info` answer, the
// frames the server writes and the messages it reads. The push socket's
// routes and sessions call it.
//
// sockjs-client first asks `<prefix>/info`; with "websocket": true it opens
// `<prefix>/<server>/<session>/websocket` (three digits and eight random
// letters of its own). On that socket the server writes "o" on open, "h" as
// a heartbeat (every 25 s of silence), "a[m1,m2]" for messages and
// "c[code,\"reason\"]" before it closes; the client writes a JSON array of
// strings. `<prefix>/websocket` is the raw transport: one message per
// WebSocket message, no framing. OctoPrint puts each message object itself
// into the "a" array (not a string holding it), and its clients expect that.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace jexprint::server::sockjs {

inline constexpr std::string_view kOpenFrame = "o";
inline constexpr std::string_view kHeartbeatFrame = "h";
inline constexpr std::chrono::seconds kHeartbeatInterval{25};
inline constexpr char kGreeting[] = "Welcome to SockJS!\n";
// The close codes the server uses.
inline constexpr int kCloseGoAway = 3000;          // the server ends the session
inline constexpr int kCloseTooSlow = 3001;         // the client did not keep up (push_feed.h)
// The largest client frame read; OctoPrint's clients send a few short messages.
inline constexpr std::size_t kMaxClientFrame = 64 * 1024;

enum class Route {
  Greeting,          // "" or "/": the greeting text
  Info,              // "/info"
  RawWebSocket,      // "/websocket"
  SessionWebSocket,  // "/<server>/<session>/websocket"
  OtherTransport,    // "/<server>/<session>/xhr" and the like: not served
  NotFound,
};
struct Target {
  Route route = Route::NotFound;
  std::string server;   // for the session routes
  std::string session;
  std::string transport;
};
// `rest`: the request's path after ".../sockjs", with or without its query.
Target ParsePath(std::string_view rest);
// A <server> or <session> segment: not empty, no '.' and no '/', at most 256 bytes.
bool ValidSegment(std::string_view segment);

// "a[...]" of message texts (MessageText), oldest first; the characters
// that SockJS has servers escape are written as \uXXXX.
std::string MessageFrame(const std::vector<std::string>& messages);
// c[code,"reason"]
std::string CloseFrame(int code, std::string_view reason);
// The text with SockJS's server-side escapes (U+200C-U+200F, U+2028-U+202F,
// U+2060-U+206F, U+FFF0-U+FFFF); the text must be JSON, where they can only
// stand inside strings.
std::string EscapeForSockJs(std::string_view json);

// The messages of one client frame on the session transport: a JSON array of
// strings (each a message's text), or a single JSON string. Empty frames and
// "[]" hold none, and what is not a string is no message. Nullopt: not JSON
// (or over kMaxClientFrame): SockJS then drops the connection.
std::optional<std::vector<std::string>> ParseClientFrame(std::string_view frame);

// GET <prefix>/info: {"websocket": true, "cookie_needed": false,
// "origins": ["*:*"], "entropy": N}; nullopt when there is no random number
// to hand out.
std::optional<nlohmann::json> InfoJson();
// The headers of the /info answer (and of the OPTIONS before it): never
// cached, and readable from the requesting page's origin. Sharing it is
// harmless: it tells nothing a page could misuse.
std::vector<std::pair<std::string, std::string>> InfoHeaders(std::string_view origin);

}  // namespace jexprint::server::sockjs
