// The push socket against greedy and hostile clients: sockets that upgrade
// and then never read. They are capped (in all, and in the per-address
// count of connections), one that never authenticates is closed at its
// deadline, one that authenticated and stops reading is closed once it falls
// too far behind, and meanwhile keyed GETs are answered and a socket that
// reads gets every message. The root of a server with one printer serves the
// push socket too, and so does the control socket (no key, no session
// needed for the upgrade).
#ifndef _WIN32
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "raw_http.h"
#include "server_rig.h"

namespace jexprint::test {
namespace {

constexpr char kUpgrade[] =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

// A client that upgrades to the push socket, may send one message, and then
// reads nothing, with a receive buffer as small as the system allows.
class NeverReader {
 public:
  // Over TCP to 127.0.0.1, or to the Unix socket at `socketPath`.
  NeverReader(int port, const std::string& path, const std::string& socketPath = "") {
    if (socketPath.empty()) {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int small = 1024;
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
    } else {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
      if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
    }
    if (fd_ < 0) return;
    Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kUpgrade);
    // The answer's head, and what the server sends at once after it.
    answer_ = ReadFor(3000, true);
  }
  ~NeverReader() { Close(); }
  NeverReader(const NeverReader&) = delete;
  NeverReader& operator=(const NeverReader&) = delete;

  bool upgraded() const { return answer_.rfind("HTTP/1.1 101", 0) == 0; }
  const std::string& answer() const { return answer_; }

  // One masked text frame, as a client sends it.
  void SendText(const std::string& text) {
    std::string frame = "\x81";
    if (text.size() < 126) {
      frame.push_back(static_cast<char>(0x80 | text.size()));
    } else {
      frame.push_back(static_cast<char>(0x80 | 126));
      frame.push_back(static_cast<char>(text.size() >> 8));
      frame.push_back(static_cast<char>(text.size() & 0xFF));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    Send(frame);
  }
  // Whether the server has closed the connection: what it sent is read
  // (the end comes behind it) until the end or a reset, or until `quietMs`
  // pass without a byte.
  bool ServerClosed(int quietMs) {
    while (fd_ >= 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) return false;
      char chunk[65536];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return true;
    }
    return true;
  }
  // Reads what came until `ms` pass without a byte (or only the head).
  std::string ReadFor(int ms, bool headOnly = false) {
    std::string got;
    while (fd_ >= 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) break;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, headOnly ? 1 : sizeof chunk, 0);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
      if (headOnly && got.size() >= 4 && got.compare(got.size() - 4, 4, "\r\n\r\n") == 0) break;
    }
    return got;
  }

 private:
  void Send(const std::string& bytes) {
    if (fd_ >= 0) (void)send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::string answer_;
};

// A login session, asked for from `source` (another loopback address keeps
// the count of 127.0.0.1's connections as it is).
std::string Session(const ServerRig& rig, const std::string& source = "") {
  server::HttpExchange login;
  login.method = "POST";
  login.target = "/api/login";
  login.headers = {{"X-Api-Key", rig.key()}, {"Content-Type", "application/json"}};
  login.body = R"({"passive": true})";
  server::HttpTarget target = server::HttpTarget::Network("127.0.0.1", rig.port());
  target.sourceAddress = source;
  const server::HttpResult result = server::Exchange(target, login);
  EXPECT_EQ(result.status, 200) << result.body << result.error;
  const json data = json::parse(result.body, nullptr, false);
  return data.is_object() ? data.value("session", "") : "";
}

// A client that reads everything (Beast's WebSocket client) and counts the
// Upload events it gets.
struct Reader {
  std::atomic<int> uploads{0};
  std::atomic<bool> closed{false};
  std::thread thread;
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};

  void Start(int port, const std::string& session) {
    boost::asio::ip::tcp::resolver resolver(io);
    boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws.handshake("127.0.0.1", "/sockjs/websocket");
    ws.write(boost::asio::buffer(json{{"auth", "_api:" + session}}.dump()));
    thread = std::thread([this] {
      boost::beast::flat_buffer buffer;
      boost::beast::error_code error;
      while (!error) {
        ws.read(buffer, error);
        if (error) break;
        const json message = json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
        buffer.consume(buffer.size());
        if (message.contains("event") && message["event"]["type"] == "Upload") ++uploads;
      }
      closed = true;
    });
  }
  ~Reader() {
    boost::beast::error_code ignored;
    ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    if (thread.joinable()) thread.join();
  }
};

TEST(push_socket_limits, sockets_that_never_read_are_capped_closed_and_stall_nothing) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start({"--max-push-sockets", "40", "--push-auth-timeout", "3", "--max-connections-per-address",
                         "60"}));
  rig.WaitUntilReady("SIM1");

  // 40 sockets that never authenticate fill the cap: the 41st is refused
  // with a sentence.
  std::vector<std::unique_ptr<NeverReader>> silent;
  for (int i = 0; i < 40; ++i) {
    silent.push_back(std::make_unique<NeverReader>(rig.port(), "/sockjs/websocket"));
    ASSERT_TRUE(silent.back()->upgraded()) << i << ": " << silent.back()->answer();
  }
  NeverReader over(rig.port(), "/printers/SIM1/sockjs/websocket");
  EXPECT_EQ(over.answer().rfind("HTTP/1.1 503", 0), 0u) << over.answer();
  EXPECT_NE(over.answer().find("Retry-After"), std::string::npos) << over.answer();
  // Meanwhile keyed requests are answered.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rig.Get("/api/version").status, 200);
  EXPECT_EQ(rig.Get("/api/job").status, 200);
  // Without a session they are closed at their deadline, and the places are
  // free again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool admitted = false;
  while (!admitted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    admitted = NeverReader(rig.port(), "/sockjs/websocket").upgraded();
  }
  EXPECT_TRUE(admitted) << rig.ServerLog();
  std::size_t closed = 0;
  for (auto& socket : silent) closed += socket->ServerClosed(10000);
  EXPECT_EQ(closed, silent.size());
  silent.clear();

  // Sockets that authenticated and then stop reading, while the server has
  // much to tell (each stored upload is a FileAdded and an Upload event):
  // they are closed when they fall too far behind; a socket that reads stays
  // and gets every event; GETs are answered all along.
  Reader reader;
  reader.Start(rig.port(), Session(rig));
  std::vector<std::unique_ptr<NeverReader>> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(std::make_unique<NeverReader>(rig.port(), "/sockjs/websocket"));
    ASSERT_TRUE(stalled.back()->upgraded());
    stalled.back()->SendText(json{{"auth", "_api:" + Session(rig)}}.dump());
  }
  const std::string small = JobOfSize(2000);
  int uploads = 0;
  std::size_t gone = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until && uploads < 3000) {
    ASSERT_EQ(rig.Upload("", "flood.gcode", small, {{"print", "false"}}).status, 201);
    ++uploads;
    if (uploads % 20 == 0) {
      EXPECT_EQ(rig.Get("/api/version").status, 200);
      // Cut off when they fall behind: the server's log says so.
      const std::string log = rig.ServerLog();
      gone = 0;
      for (std::size_t at = log.find("did not keep up"); at != std::string::npos; at = log.find("did not keep up", at + 1))
        ++gone;
      if (gone >= stalled.size()) break;
    }
  }
  EXPECT_EQ(gone, stalled.size()) << "after " << uploads << " uploads";
  std::size_t reset = 0;
  for (auto& socket : stalled) reset += socket->ServerClosed(10000);
  EXPECT_EQ(reset, stalled.size());
  std::cout << "[ figures ] the sockets that stopped reading were closed after " << uploads << " uploads ("
            << 2 * uploads << " events)\n";
  // The reader got every Upload event (the last ones may still be on their way).
  const auto wait = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (reader.uploads < uploads && std::chrono::steady_clock::now() < wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reader.uploads.load(), uploads);
  EXPECT_FALSE(reader.closed);
}

TEST(push_socket_limits, push_sockets_count_as_connections_of_their_address) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start({"--max-connections-per-address", "12"}));
  std::vector<std::unique_ptr<NeverReader>> sockets;
  for (int i = 0; i < 10; ++i) {
    sockets.push_back(std::make_unique<NeverReader>(rig.port(), "/printers/SIM1/sockjs/websocket"));
    ASSERT_TRUE(sockets.back()->upgraded()) << sockets.back()->answer();
    sockets.back()->SendText(json{{"auth", "_api:" + Session(rig, "127.0.0.2")}}.dump());
  }
  // Two more connections from 127.0.0.1 are taken (they wait for a
  // request); the third is closed at once.
  std::vector<std::unique_ptr<RawConnection>> held;
  bool refused = false;
  while (!refused && held.size() < 12) {
    held.push_back(std::make_unique<RawConnection>(rig.port()));
    refused = held.back()->ClosedWithin(3000);
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(held.size(), 3u);
  // Another address is served.
  EXPECT_FALSE(Session(rig, "127.0.0.2").empty());
}

TEST(push_socket_limits, the_control_socket_and_the_root_serve_the_push_socket_without_a_key) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  for (const std::string& path : {std::string("/sockjs/websocket"), std::string("/sockjs/123/abcdefgh/websocket")}) {
    SCOPED_TRACE(path);
    NeverReader local(0, path, rig.socketFile());
    ASSERT_TRUE(local.upgraded()) << local.answer();
    const std::string first = local.ReadFor(1000);
    EXPECT_NE(first.find("\"connected\""), std::string::npos) << first;
  }
  NeverReader root(rig.port(), "/sockjs/websocket");
  ASSERT_TRUE(root.upgraded()) << root.answer();
  EXPECT_NE(root.ReadFor(1000).find("\"connected\""), std::string::npos);
  // The greeting and /info need no key; a WebSocket path without the
  // upgrade, an unserved transport and another printer's do not exist.
  EXPECT_EQ(rig.Get("/sockjs", "").body, "Welcome to SockJS!\n");
  const Reply info = rig.Get("/printers/SIM1/sockjs/info", "");
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(info.data["websocket"], true);
  EXPECT_EQ(rig.Get("/sockjs/websocket", "").status, 400);
  EXPECT_EQ(rig.Get("/sockjs/123/abcdefgh/xhr_streaming", "").status, 404);
  EXPECT_EQ(rig.Get("/printers/NONE/sockjs/info", "").status, 404);
  NeverReader other(rig.port(), "/printers/NONE/sockjs/websocket");
  EXPECT_EQ(other.answer().rfind("HTTP/1.1 404", 0), 0u) << other.answer();
  // The rest of the API still needs the key.
  EXPECT_EQ(rig.Get("/printers/SIM1/api/job", "").status, 401);
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
