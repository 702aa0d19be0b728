// SockJS's side of the push socket without a transport: the paths under
// /sockjs, the frames written and read, the characters a server escapes, and
// the /info answer.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <vector>

#include "push/sockjs_codec.h"

namespace jexprint::server::sockjs {
namespace {

using nlohmann::json;

// Checks the SockJS codec with literal strings, one function at a time and with no socket open.
// ParsePath sorts request paths into routes, MessageFrame and CloseFrame write what the server
// sends, ParseClientFrame reads what a client sends, and InfoJson and InfoHeaders make the /info
// answer. Frames that are written get parsed back as JSON after their type letter, so the tests
// pin their meaning as well as their opening characters.
struct PathCase {
  const char* path;
  Route route;
  // The session segment exactly as it stands in the path, with %20 left undecoded; empty for
  // routes without a session.
  const char* session;
};

// The cases of SockJS's own protocol tests (sockjs-protocol), and the ones
// sockjs-client makes.
TEST(sockjs_codec, paths_under_the_prefix) {
  // A session path has exactly three segments: server, session and transport. An empty segment, a
  // dot in either of the first two, a trailing slash or an unknown transport makes it NotFound.
  // The query is cut off before matching, so "/info?t=1700000000000" is still Info.
  const std::vector<PathCase> cases = {
      {"", Route::Greeting, ""},
      {"/", Route::Greeting, ""},
      {"/info", Route::Info, ""},
      {"/info?t=1700000000000", Route::Info, ""},
      {"/websocket", Route::RawWebSocket, ""},
      {"/000/abcd1234/websocket", Route::SessionWebSocket, "abcd1234"},
      {"/999/x/websocket?x=1", Route::SessionWebSocket, "x"},
      {"/_/_/websocket", Route::SessionWebSocket, "_"},
      {"/abcdefgh_i-j%20/abcdefg_i-j%20/websocket", Route::SessionWebSocket, "abcdefg_i-j%20"},
      {"/000/abcd1234/xhr", Route::OtherTransport, "abcd1234"},
      {"/000/abcd1234/xhr_streaming", Route::OtherTransport, "abcd1234"},
      {"/000/abcd1234/eventsource", Route::OtherTransport, "abcd1234"},
      {"/a", Route::NotFound, ""},
      {"/a.html", Route::NotFound, ""},
      {"//", Route::NotFound, ""},
      {"///", Route::NotFound, ""},
      {"/a/a", Route::NotFound, ""},
      {"/a/a/", Route::NotFound, ""},
      {"/a./a/websocket", Route::NotFound, ""},
      {"/a/a./websocket", Route::NotFound, ""},
      {"/./././websocket", Route::NotFound, ""},
      {"//a/websocket", Route::NotFound, ""},
      {"/a//websocket", Route::NotFound, ""},
      {"/a/b/websocket/", Route::NotFound, ""},
      {"/a/b/c/websocket", Route::NotFound, ""},
      {"/a/b/unknown", Route::NotFound, ""},
      {"/iframe.html", Route::NotFound, ""},
      {"/websocket/", Route::NotFound, ""},
      {"info", Route::NotFound, ""},
  };
  for (const auto& c : cases) {
    const Target target = ParsePath(c.path);
    EXPECT_EQ(target.route, c.route) << "'" << c.path << "'";
    EXPECT_EQ(target.session, c.session) << "'" << c.path << "'";
  }
  // The longest session name accepted is 256 characters; one more is refused.
  EXPECT_EQ(ParsePath("/000/" + std::string(256, 's') + "/websocket").route, Route::SessionWebSocket);
  EXPECT_EQ(ParsePath("/000/" + std::string(257, 's') + "/websocket").route, Route::NotFound);
}

TEST(sockjs_codec, message_frames_carry_the_message_objects) {
  const std::vector<std::string> messages = {R"({"connected":{"version":"1.5.0"}})", R"({"event":{"type":"X"}})"};
  const std::string frame = MessageFrame(messages);
  ASSERT_EQ(frame.substr(0, 2), "a[");
  // Drops the leading 'a', the frame's type; the rest must be a complete JSON array.
  const json items = json::parse(frame.substr(1));
  ASSERT_EQ(items.size(), 2u);
  // Objects, as OctoPrint sends them, which its clients read as such.
  EXPECT_TRUE(items[0].is_object());
  EXPECT_EQ(items[0]["connected"]["version"], "1.5.0");
  EXPECT_EQ(items[1], json::parse(messages[1]));
  EXPECT_EQ(MessageFrame({}), "a[]");
}

TEST(sockjs_codec, the_characters_a_server_escapes) {
  // U+200D, U+2028, U+2029, U+2060, U+FFF0 and U+FFFF are escaped; é, a
  // CJK letter and a four-byte emoji are not.
  const std::string name = "a\u200d b\u2028c\u2029d\u2060e\ufff0f\uffff g\u00e9\u4e2d\U0001F422";
  // By default dump leaves characters beyond ASCII as raw UTF-8, so all six reach EscapeForSockJs
  // unescaped.
  const std::string text = json({{"name", name}}).dump();
  const std::string escaped = EscapeForSockJs(text);
  for (const char* code : {"\\u200d", "\\u2028", "\\u2029", "\\u2060", "\\ufff0", "\\uffff"})
    EXPECT_NE(escaped.find(code), std::string::npos) << code;
  for (const char* raw : {"\u200d", "\u2028", "\u2029", "\u2060", "\ufff0", "\uffff"})
    EXPECT_EQ(escaped.find(raw), std::string::npos);
  EXPECT_NE(escaped.find("\u00e9\u4e2d\U0001F422"), std::string::npos);
  EXPECT_EQ(json::parse(escaped)["name"], name) << "the same string once decoded";
  // Bytes that only look like the start of such a character stay.
  EXPECT_EQ(EscapeForSockJs("\"\xe2\x80\""), "\"\xe2\x80\"");
  // Here the text ends right after a lead byte, so looking ahead for the rest of the character
  // must stop at the end.
  EXPECT_EQ(EscapeForSockJs("\xe2"), "\xe2");
}

TEST(sockjs_codec, close_frames) {
  EXPECT_EQ(CloseFrame(3000, "Go away!"), "c[3000,\"Go away!\"]");
  // A quote and a line feed need JSON escapes, and \xff is not valid UTF-8, which the JSON library
  // refuses to write by default. The frame must still come out as parseable JSON.
  const std::string odd = CloseFrame(kCloseTooSlow, "quote \" and\nline \xff");
  ASSERT_EQ(odd.substr(0, 7), "c[3001,");
  const json parsed = json::parse(odd.substr(1));
  EXPECT_EQ(parsed[0], 3001);
  // Compares the 16 characters up to "line"; what becomes of the bad byte is left open.
  EXPECT_EQ(parsed[1].get<std::string>().substr(0, 16), "quote \" and\nline");
}

// An empty list and no value differ: a frame that is valid JSON but holds no strings gives an
// empty list, as does an empty frame, while broken or oversized input gives no value.
TEST(sockjs_codec, client_frames) {
  using Messages = std::vector<std::string>;
  // What sockjs-client writes for sock.send(JSON.stringify({auth: ...})).
  EXPECT_EQ(ParseClientFrame(R"(["{\"auth\":\"_api:abc\"}"])"), Messages{R"({"auth":"_api:abc"})"});
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ParseClientFrame(R"(["a","b"])"), (Messages{"a", "b"}));
  EXPECT_EQ(ParseClientFrame(R"("one")"), Messages{"one"});
  EXPECT_EQ(ParseClientFrame(""), Messages{});
  EXPECT_EQ(ParseClientFrame("[]"), Messages{});
  EXPECT_EQ(ParseClientFrame(R"([1,{"a":1},"x"])"), Messages{"x"}) << "only strings are messages";
  EXPECT_EQ(ParseClientFrame(R"({"auth":"a:b"})"), Messages{});
  EXPECT_FALSE(ParseClientFrame(R"(["a)"));
  EXPECT_FALSE(ParseClientFrame("not json"));
  // The brackets and quotes add 4 bytes to kMaxClientFrame, so this valid JSON is refused for its
  // length alone.
  EXPECT_FALSE(ParseClientFrame("[\"" + std::string(kMaxClientFrame, 'x') + "\"]"));
  // A deeply nested frame is refused or read, never a crash.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(ParseClientFrame(deep));
  // 60000 bytes of nested arrays are read, and as the outer array holds no string, the result is
  // an empty list.
  const std::string nested = std::string(30000, '[') + std::string(30000, ']');
  EXPECT_EQ(ParseClientFrame(nested), Messages{});
}

TEST(sockjs_codec, the_info_answer) {
  const auto first = InfoJson();
  const auto second = InfoJson();
  // Both answers are optional, so they are checked before the lines below dereference them.
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["websocket"], true);
  EXPECT_EQ((*first)["cookie_needed"], false);
  EXPECT_EQ((*first)["origins"], json::array({"*:*"}));
  EXPECT_TRUE((*first)["entropy"].is_number_unsigned());
  // Two draws of 32 random bits: equal once in four billion runs.
  EXPECT_NE((*first)["entropy"], (*second)["entropy"]);

  // Gives the first value under a name, matched with its exact case, or an empty string when the
  // header is absent. The last check below relies on that to show that no credentials header is
  // sent.
  const auto header = [](const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
    for (const auto& [key, value] : headers)
      if (key == name) return value;
    return std::string();
  };
  const auto fromPage = InfoHeaders("http://farm.local:8080");
  EXPECT_EQ(header(fromPage, "Access-Control-Allow-Origin"), "http://farm.local:8080");
  EXPECT_EQ(header(fromPage, "Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(header(fromPage, "Cache-Control"), "no-store, no-cache, no-transform, must-revalidate, max-age=0");
  EXPECT_EQ(header(fromPage, "Content-Type"), "application/json; charset=UTF-8");
  // "null" is an origin that browsers really send, for instance from a sandboxed frame, and it is
  // echoed like any other.
  EXPECT_EQ(header(InfoHeaders("null"), "Access-Control-Allow-Origin"), "null");
  // No origin, or one that would split the header: the wildcard, without credentials.
  for (const char* origin : {"", "http://a\r\nSet-Cookie: x=1", "http://a b"}) {
    const auto headers = InfoHeaders(origin);
    EXPECT_EQ(header(headers, "Access-Control-Allow-Origin"), "*") << origin;
    EXPECT_EQ(header(headers, "Access-Control-Allow-Credentials"), "") << origin;
  }
}

}  // namespace
}  // namespace jexprint::server::sockjs
#endif
