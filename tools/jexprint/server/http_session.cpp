#include "http_session.h"

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "http_reply.h"
#include "push/push_routes.h"
#include "push/push_socket.h"
#include "request_guards.h"
#include "session_upload.h"
#include "url_text.h"

namespace jexprint::server {

namespace {

constexpr std::size_t kHeaderLimit = 8192;  // the request line and header fields
constexpr std::size_t kIdleRead = 4096;

// The reading side of a connection: the requests one after the other, their
// heads checked and routed, a command's small body read whole, a WebSocket
// upgrade handed over to a push socket. Answers go out through the layers
// below (session_upload.h, session_answers.h).
template <class Protocol>
class Session : public SessionUpload<Session<Protocol>, Protocol>,
                public std::enable_shared_from_this<Session<Protocol>> {
  using Upload = SessionUpload<Session<Protocol>, Protocol>;

 public:
  Session(typename Protocol::socket socket, SessionShared shared, ConnectionSlot slot, std::string peer, bool local)
      : Upload(std::move(socket), shared, std::move(peer)), connection_(std::move(slot)), local_(local) {}

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->ReadNext(); });
  }

  void Refuse(std::string reason) {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this(), reason = std::move(reason)] {
      auto slot = self->NewSlot();
      Response res;
      SendErrorAndClose(res, 403, reason);
      self->shared_.context.log.Line("refused " + self->peer_ + ": " + reason);
      self->Complete(slot, std::move(res));
    });
  }

 protected:
  using Upload::AwaitAnswer;
  using Upload::Bind;
  using Upload::buffer_;
  using Upload::Close;
  using Upload::closed_;
  using Upload::closing_;
  using Upload::Complete;
  using Upload::ContinueThen;
  using Upload::Drain;
  using Upload::limits_;
  using Upload::lingering_;
  using Upload::MakeAnswer;
  using Upload::NewSlot;
  using Upload::PauseReadingWhenFull;
  using Upload::peer_;
  using Upload::queue_;
  using Upload::reading_;
  using Upload::shared_;
  using Upload::StartUpload;
  using Upload::stream_;
  using Upload::WhenFirst;

 private:
  using Self = Session<Protocol>;
  friend SessionAnswers<Self, Protocol>;

  // --- reading requests

  void ReadNext() {
    if (closing_ || closed_) return;
    if (PauseReadingWhenFull()) return;
    head_.emplace();
    head_->header_limit(kHeaderLimit);
    // The size a body may have is decided from the head by the routes, not
    // by the parser's own default.
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (served_ > 0 && buffer_.size() == 0) {
      // Kept alive: the wait for the next request has a limit of its own.
      reading_ = true;
      stream_.expires_after(limits_.keepAliveTimeout);
      stream_.async_read_some(buffer_.prepare(kIdleRead), Bind(&Self::OnIdleData));
      return;
    }
    ReadHead();
  }

  void OnIdleData(beast::error_code error, std::size_t length) {
    reading_ = false;
    if (lingering_) return Drain();
    if (error) return Close();
    buffer_.commit(length);
    ReadHead();
  }

  // The whole head, however slowly it comes, within one deadline.
  void ReadHead() {
    reading_ = true;
    stream_.expires_after(limits_.headTimeout);
    http::async_read_header(stream_, buffer_, *head_, Bind(&Self::OnHead));
  }

  void OnHead(beast::error_code error, std::size_t) {
    reading_ = false;
    if (lingering_) return Drain();
    if (closing_) return;
    if (error) {
      if (!IsMalformed(error)) return Close();
      return AnswerMalformed(error);
    }
    ++served_;
    const auto& head = head_->get();
    auto slot = NewSlot();
    slot->version = head.version();
    slot->keepAlive = head.keep_alive();
    slot->headRequest = head.method() == http::verb::head;
    slot->method = std::string(head.method_string());
    slot->agent = std::string(head[http::field::user_agent]);
    request_ = Request{};
    request_.head = &head;
    request_.method = slot->method;
    request_.target = std::string(head.target());
    request_.path = PathOfTarget(request_.target);
    request_.peer = peer_;
    request_.local = local_;
    slot->path = request_.path;

    Answer answer = MakeAnswer(slot);
    const std::optional<uint64_t> length =
        head_->content_length() ? std::optional<uint64_t>(*head_->content_length()) : std::nullopt;
    const bool chunked = head_->chunked();
    if (CheckRequest(shared_.context, request_, length, chunked, answer.res))
      return Complete(slot, std::move(answer.res));
    if (beast::websocket::is_upgrade(head)) {
      UpgradeDecision decision = DecideUpgrade(shared_.context, request_, answer.res);
      if (decision.kind == UpgradeDecision::Refused) return Complete(slot, std::move(answer.res));
      if (decision.kind == UpgradeDecision::Accepted)
        return WhenFirst(slot, [this, decision] { HandOver(decision); });
    }
    const auto route = shared_.router.Match(request_);
    if (!route) {
      SendError(answer.res, 404, ReasonFor(404));
      // A body that is not read cannot be followed by another request.
      if (chunked || (length && *length > 0)) answer.res.keep_alive(false);
      return Complete(slot, std::move(answer.res));
    }
    // A body is read (and "100 Continue" sent) only once the answers before
    // this request are out, so that the interim answer keeps its place.
    if (route->upload)
      return WhenFirst(slot, [this, slot, upload = route->upload] { StartUpload(*upload, slot, request_, *head_); });
    if (chunked || (length && *length > 0))
      return WhenFirst(slot, [this, slot, handler = route->handler] { ReadCommandBody(*handler, slot); });
    Dispatch(*route->handler, slot);
  }

  void AnswerMalformed(const beast::error_code& error) {
    int status = 400;
    if (error == http::error::header_limit) {
      // A request line that never ended is an address too long.
      const auto data = buffer_.cdata();
      const std::string_view read(static_cast<const char*>(data.data()), data.size());
      status = read.find("\r\n") == std::string_view::npos ? 414 : 431;
    }
    shared_.context.log.Line("malformed request from " + peer_ + " (" + error.message() + "): " +
                             std::to_string(status));
    auto slot = NewSlot();
    Response res;
    SendErrorAndClose(res, status, ReasonFor(status));
    Complete(slot, std::move(res));
  }

  void ReadCommandBody(const Handler& handler, const std::shared_ptr<AnswerSlot>& slot) {
    command_.emplace(std::move(*head_));
    command_->body_limit(kMaxCommandBodyBytes);
    request_.head = &command_->get();
    ContinueThen(*request_.head, [this, &handler, slot] {
      reading_ = true;
      stream_.expires_after(limits_.bodyIdleTimeout);
      http::async_read(stream_, buffer_, *command_,
                       [self = this->shared_from_this(), &handler, slot](beast::error_code error, std::size_t) {
                         self->OnCommandBody(error, handler, slot);
                       });
    });
  }

  void OnCommandBody(beast::error_code error, const Handler& handler, const std::shared_ptr<AnswerSlot>& slot) {
    reading_ = false;
    if (lingering_) return Drain();
    if (error == http::error::body_limit) {
      Response res;
      SendErrorAndClose(res, 413, "the request body is too large for a command");
      return Complete(slot, std::move(res));
    }
    if (error && IsMalformed(error)) {
      Response res;
      SendErrorAndClose(res, 400, ReasonFor(400));
      return Complete(slot, std::move(res));
    }
    if (error) return Close();
    request_.body = std::move(command_->get().body());
    Dispatch(handler, slot);
  }

  void Dispatch(const Handler& handler, const std::shared_ptr<AnswerSlot>& slot) {
    Answer answer = MakeAnswer(slot);
    try {
      handler(request_, answer);
    } catch (const std::exception& e) {
      shared_.context.log.Line("error serving " + Printable(request_.method) + " " + Printable(request_.path) +
                               ": " + e.what());
      answer = MakeAnswer(slot);
      SendError(answer.res, 500, std::string("the server failed to answer: ") + e.what());
    }
    if (answer.deferred()) return AwaitAnswer(slot);
    Complete(slot, std::move(answer.res));
    ReadNext();
  }

  // --- a WebSocket upgrade: the connection becomes a push socket

  // Runs once the answers before the upgrade are out: nothing of this
  // session touches the connection after it.
  void HandOver(const UpgradeDecision& decision) {
    queue_.clear();
    closed_ = true;
    StartPushSocket(beast::basic_stream<Protocol>(stream_.release_socket()), head_->release(), decision.target,
                    std::move(connection_), decision.ticket, shared_.context);
  }

  ConnectionSlot connection_;
  const bool local_;
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> command_;
  Request request_;
  std::size_t served_ = 0;
};

}  // namespace

void ServeConnection(asio::ip::tcp::socket socket, SessionShared shared, ConnectionSlot slot, std::string peer) {
  beast::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  std::make_shared<Session<asio::ip::tcp>>(std::move(socket), shared, std::move(slot), std::move(peer), false)
      ->Start();
}

void ServeConnection(asio::local::stream_protocol::socket socket, SessionShared shared, ConnectionSlot slot,
                     std::string peer) {
  std::make_shared<Session<asio::local::stream_protocol>>(std::move(socket), shared, std::move(slot),
                                                          std::move(peer), true)
      ->Start();
}

void RefuseConnection(asio::local::stream_protocol::socket socket, SessionShared shared, ConnectionSlot slot,
                      std::string peer, std::string reason) {
  std::make_shared<Session<asio::local::stream_protocol>>(std::move(socket), shared, std::move(slot),
                                                          std::move(peer), false)
      ->Refuse(std::move(reason));
}

}  // namespace jexprint::server
