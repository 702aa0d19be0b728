#include "http_exchange.h"

#include <algorithm>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace jexprint::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using Socket = asio::generic::stream_protocol::socket;

constexpr std::size_t kAnswerLimit = 64 << 20;
constexpr std::size_t kPiece = 1 << 16;

class Exchanger {
 public:
  Exchanger(const HttpTarget& target, const HttpExchange& exchange)
      : target_(target), exchange_(exchange), socket_(io_), watch_(io_) {}

  HttpResult Run() {
    std::optional<asio::generic::stream_protocol::endpoint> endpoint;
    boost::system::error_code error;
    if (!target_.socketPath.empty()) {
      if (target_.socketPath.size() >= 108) return Failed("the socket's path is too long: " + target_.socketPath);
      endpoint = asio::local::stream_protocol::endpoint(target_.socketPath);
    } else {
      asio::ip::tcp::resolver resolver(io_);
      const auto found = resolver.resolve(target_.host, std::to_string(target_.port), error);
      if (error || found.empty()) return Failed("cannot find " + target_.host + ": " + error.message());
      endpoint = found.begin()->endpoint();
    }
    socket_.open(endpoint->protocol(), error);
    if (!error && !target_.sourceAddress.empty())
      socket_.bind(asio::ip::tcp::endpoint(asio::ip::make_address(target_.sourceAddress, error), 0), error);
    if (error) return Failed("cannot open a connection: " + error.message());
    Touch();
    socket_.async_connect(*endpoint, [this](const boost::system::error_code& failed) { OnConnect(failed); });
    Watch();
    io_.run();
    return result_;
  }

 private:
  HttpResult Failed(const std::string& why) {
    result_.error = why;
    return result_;
  }

  void Touch() { last_ = Clock::now(); }

  // Ends the exchange when nothing has moved for the idle limit.
  void Watch() {
    watch_.expires_after(std::chrono::milliseconds(250));
    watch_.async_wait([this](const boost::system::error_code& error) {
      if (error || done_) return;
      if (Clock::now() - last_ > exchange_.idleLimit)
        return Fail("no answer within " + std::to_string(exchange_.idleLimit.count()) + " s");
      Watch();
    });
  }

  void OnConnect(const boost::system::error_code& error) {
    if (done_) return;
    if (error) return Fail("cannot connect: " + error.message());
    if (exchange_.checkPeer) {
      const std::string refusal = exchange_.checkPeer(socket_.native_handle());
      if (!refusal.empty()) {
        result_.peerRefused = true;
        return Fail(refusal);
      }
    }
    Touch();
    parser_.body_limit(kAnswerLimit);
    if (exchange_.method == "HEAD") parser_.skip(true);
    http::async_read(socket_, buffer_, parser_,
                     [this](const boost::system::error_code& failed, std::size_t) { OnAnswer(failed); });
    head_ = exchange_.method + " " + exchange_.target + " HTTP/1.1\r\nHost: " +
            (target_.socketPath.empty() ? target_.host + ":" + std::to_string(target_.port) : "localhost") + "\r\n";
    for (const auto& [name, value] : exchange_.headers) head_ += name + ": " + value + "\r\n";
    total_ = exchange_.stream ? exchange_.streamedLength : exchange_.body.size();
    if (total_ > 0 || exchange_.method == "POST" || exchange_.method == "PUT")
      head_ += "Content-Length: " + std::to_string(total_) + "\r\n";
    head_ += "Connection: close\r\n\r\n";
    if (!exchange_.stream) head_ += exchange_.body;
    asio::async_write(socket_, asio::buffer(head_), [this](const boost::system::error_code& failed, std::size_t) {
      Touch();
      if (failed) return WriteFailed(failed);
      if (exchange_.stream) SendMore();
    });
  }

  void SendMore() {
    if (done_ || sent_ >= total_) return;
    piece_.resize(kPiece);
    const std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(kPiece, total_ - sent_));
    const std::size_t got = exchange_.stream(piece_.data(), room);
    if (got == 0) return Fail("cannot read what was to be sent");
    asio::async_write(socket_, asio::buffer(piece_.data(), got),
                      [this](const boost::system::error_code& failed, std::size_t written) {
                        Touch();
                        if (failed) return WriteFailed(failed);
                        sent_ += written;
                        if (exchange_.progress) exchange_.progress(sent_, total_);
                        SendMore();
                      });
  }

  // The server may have answered and closed before the body was through:
  // the answer is still read.
  void WriteFailed(const boost::system::error_code& error) { writeError_ = error.message(); }

  void OnAnswer(const boost::system::error_code& error) {
    if (done_) return;
    if (error)
      return Fail("the connection ended without an answer (" + error.message() +
                  (writeError_.empty() ? "" : "; sending: " + writeError_) + ")");
    const auto& answer = parser_.get();
    result_.status = static_cast<int>(answer.result_int());
    for (const auto& field : answer) result_.headers[std::string(field.name_string())] = std::string(field.value());
    result_.body = answer.body();
    Finish();
  }

  void Fail(const std::string& why) {
    if (done_) return;
    result_.error = why;
    Finish();
  }

  void Finish() {
    done_ = true;
    boost::system::error_code ignored;
    watch_.cancel();
    socket_.close(ignored);
  }

  const HttpTarget& target_;
  const HttpExchange& exchange_;
  asio::io_context io_;
  Socket socket_;
  asio::steady_timer watch_;
  beast::flat_buffer buffer_;
  http::response_parser<http::string_body> parser_;
  std::string head_;
  std::vector<char> piece_;
  uint64_t total_ = 0;
  uint64_t sent_ = 0;
  Clock::time_point last_;
  std::string writeError_;
  bool done_ = false;
  HttpResult result_;
};

}  // namespace

HttpResult Exchange(const HttpTarget& target, const HttpExchange& exchange) {
  return Exchanger(target, exchange).Run();
}

}  // namespace jexprint::server
