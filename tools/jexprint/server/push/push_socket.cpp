#include "push/push_socket.h"

#include <chrono>
#include <deque>
#include <memory>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "push/push_messages.h"
#include "push/sockjs_codec.h"

namespace jexprint::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// How often the socket looks at its deadlines, the heartbeat and its session.
constexpr auto kHousekeeping = std::chrono::seconds(1);
// A WebSocket ping after this long without a word from the client; it is
// closed when nothing comes for as long again.
constexpr auto kPingAfter = sockjs::kHeartbeatInterval;
// The system's send buffer of a push socket.
constexpr int kSendBuffer = 64 * 1024;
// How long a client has to answer the server's close.
constexpr auto kCloseWait = std::chrono::seconds(3);

// What one socket may hold of events it has not written.
FeedLimits SocketFeedLimits() {
  FeedLimits limits;
  limits.maxQueued = 256;
  limits.maxQueuedBytes = 1u << 20;
  return limits;
}

double EpochNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

template <class Protocol>
class PushSocket : public PushSubscriber, public std::enable_shared_from_this<PushSocket<Protocol>> {
 public:
  PushSocket(beast::basic_stream<Protocol> stream, PushTarget target, ConnectionSlot connection, PushTicket ticket,
             ServerContext& context)
      : ws_(std::move(stream)),
        target_(std::move(target)),
        connection_(std::move(connection)),
        ticket_(std::move(ticket)),
        context_(context),
        feed_(SocketFeedLimits()),
        due_(ws_.get_executor()),
        housekeeping_(ws_.get_executor()) {}

  void Start(http::request<http::empty_body> upgrade) {
    // The WebSocket stream keeps its own time from here on.
    beast::get_lowest_layer(ws_).expires_never();
    // What the system holds for a client that does not read stays small
    // (it would grow to megabytes otherwise): the feed's own limits then
    // decide when the client is too far behind.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = context_.limits.headTimeout;
    timeout.idle_timeout = 2 * kPingAfter;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(sockjs::kMaxClientFrame);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(http::field::server, "jexserial print server");
    }));
    upgrade_ = std::move(upgrade);
    ws_.async_accept(upgrade_, [self = this->shared_from_this()](beast::error_code error) { self->OnAccept(error); });
  }

  // From the hub's strand: on to this socket's.
  void Deliver(std::vector<std::shared_ptr<const nlohmann::json>> events, PushFeed::State state) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), events = std::move(events),
                                    state = std::move(state)]() mutable {
      if (self->closed_) return;
      for (const auto& event : events) self->feed_.Event(*event);
      if (state) self->feed_.UpdateState(std::move(state));
      self->Pump();
    });
  }

 private:
  void OnAccept(beast::error_code error) {
    upgrade_ = {};
    if (error) return Teardown();
    opened_ = Clock::now();
    lastHeard_ = lastWritten_ = opened_;
    if (target_.sockjs) outbox_.emplace_back(sockjs::kOpenFrame);
    feed_.Send(ConnectedMessage(context_.push->Identity()));
    context_.push->Subscribe(target_.printerId, this->weak_from_this());
    Read();
    Housekeeping();
    Pump();
  }

  // --- what the client sends

  void Read() {
    ws_.async_read(in_, [self = this->shared_from_this()](beast::error_code error, std::size_t) {
      self->OnRead(error);
    });
  }

  void OnRead(beast::error_code error) {
    if (error) return Teardown();
    lastHeard_ = Clock::now();
    const std::string text = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    if (target_.sockjs) {
      const auto messages = sockjs::ParseClientFrame(text);
      // A frame that is not JSON ends a SockJS session.
      if (!messages) return Finish(1002, "Broken framing.");
      for (const std::string& message : *messages) Handle(message);
    } else {
      Handle(text);
    }
    if (closing_) return;
    Read();
    Pump();
  }

  void Handle(const std::string& text) {
    const auto message = ParseClientMessage(text);
    if (!message) return;  // OctoPrint passes over what it cannot read
    const SocketAuth auth = CheckSocketAuth(*message, context_.sessions);
    if (auth.result == SocketAuthResult::Accepted) {
      session_ = auth.session;
      feed_.Authenticate(context_.push->Latest(target_.printerId), Clock::now(), EpochNow());
      return;
    }
    if (auth.result == SocketAuthResult::Refused) {
      Reauthenticate("stale");
      return;
    }
    if (const auto factor = ThrottleOf(*message)) feed_.SetThrottle(*factor);
  }

  // The session ended (or never was): the client is told, and gets nothing
  // more until it authenticates again.
  void Reauthenticate(const std::string& reason) {
    session_.clear();
    feed_.Send(ReauthRequiredMessage(reason));
    feed_.Deauthenticate();
    unauthenticatedSince_ = Clock::now();
  }

  // --- what the socket writes

  void Pump() {
    if (closed_) return;
    if (feed_.overflowed() && !tooSlow_) {
      tooSlow_ = true;
      context_.log.Line("push socket for printer " + target_.printerId + " closed: it did not keep up");
      // A write that is still under way will not end soon: the socket is cut
      // off. Otherwise it is told why.
      if (writing_) return Teardown(true);
      return Finish(sockjs::kCloseTooSlow, "the client did not keep up with the messages");
    }
    if (writing_) return;
    if (closing_) return DoClose();
    if (outbox_.empty()) {
      const std::vector<std::string> texts = feed_.Take(Clock::now(), EpochNow());
      if (texts.empty()) return ArmDue();
      if (target_.sockjs)
        outbox_.push_back(sockjs::MessageFrame(texts));
      else
        outbox_.insert(outbox_.end(), texts.begin(), texts.end());
    }
    WriteFront();
  }

  void WriteFront() {
    writing_ = true;
    writeStarted_ = Clock::now();
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front()),
                    [self = this->shared_from_this()](beast::error_code error, std::size_t) { self->OnWrite(error); });
  }

  void OnWrite(beast::error_code error) {
    writing_ = false;
    if (error) return Teardown();
    outbox_.pop_front();
    lastWritten_ = Clock::now();
    Pump();
  }

  // A `current` falls due later: the socket wakes then.
  void ArmDue() {
    const auto due = feed_.NextDue();
    if (!due) return;
    if (armedFor_ && *armedFor_ == *due) return;
    armedFor_ = *due;
    due_.expires_at(*due);
    due_.async_wait([self = this->shared_from_this()](const boost::system::error_code& error) {
      if (error) return;
      self->armedFor_.reset();
      self->Pump();
    });
  }

  // --- deadlines, heartbeat and the session, once a second

  void Housekeeping() {
    housekeeping_.expires_after(kHousekeeping);
    housekeeping_.async_wait([self = this->shared_from_this()](const boost::system::error_code& error) {
      if (error || self->closed_) return;
      self->Look();
      if (!self->closed_) self->Housekeeping();
    });
  }

  void Look() {
    const auto now = Clock::now();
    if (writing_ && now - writeStarted_ > context_.limits.writeTimeout) {
      // It takes nothing of what is written: it is cut off, not waited for.
      context_.log.Line("push socket for printer " + target_.printerId + " closed: it took nothing for " +
                        std::to_string(context_.limits.writeTimeout.count()) + " s");
      return Teardown(true);
    }
    // A client that does not answer the close in time is cut off.
    if (closing_ && now - closingSince_ > kCloseWait) return Teardown(true);
    if (closing_) return;
    if (!feed_.authenticated() && now - unauthenticatedSince_ > context_.limits.pushAuthTimeout)
      return Finish(sockjs::kCloseGoAway, "no login session within " +
                                              std::to_string(context_.limits.pushAuthTimeout.count()) +
                                              " s: send {\"auth\": \"name:session\"} with a session from POST "
                                              "/api/login");
    // The session it authenticated with stays alive while the socket is
    // open; once it ends (logout, or pushed out) the client is told.
    if (!session_.empty()) {
      const SessionStatus status = context_.sessions.Touch(session_);
      if (status == SessionStatus::LoggedOut) Reauthenticate("logout");
      else if (status != SessionStatus::Live) Reauthenticate("stale");
    }
    if (target_.sockjs && !writing_ && outbox_.empty() && now - lastWritten_ >= sockjs::kHeartbeatInterval)
      outbox_.emplace_back(sockjs::kHeartbeatFrame);
    Pump();
  }

  // --- the end

  void Finish(int code, std::string reason) {
    if (closing_ || closed_) return;
    closing_ = true;
    closingSince_ = Clock::now();
    closeCode_ = code;
    closeReason_ = std::move(reason);
    outbox_.clear();
    if (!writing_) DoClose();
  }

  void DoClose() {
    if (closed_ || closeSent_) return;
    if (target_.sockjs && !closeFrameWritten_) {
      // SockJS says why in a frame of its own, then the WebSocket closes.
      closeFrameWritten_ = true;
      outbox_.clear();
      outbox_.push_back(sockjs::CloseFrame(closeCode_, closeReason_));
      return WriteFront();
    }
    closeSent_ = true;
    // Over SockJS the frame said why; the raw transport says it in the close.
    websocket::close_reason why;
    why.code = target_.sockjs ? static_cast<std::uint16_t>(websocket::close_code::normal)
                              : static_cast<std::uint16_t>(closeCode_);
    if (!target_.sockjs) why.reason = closeReason_.substr(0, 120);
    ws_.async_close(why, [self = this->shared_from_this()](beast::error_code) { self->Teardown(); });
  }

  // `abort`: the client takes nothing, so what the system still holds for
  // it is dropped (a reset) rather than kept until it reads.
  void Teardown(bool abort = false) {
    if (closed_) return;
    closed_ = true;
    due_.cancel();
    housekeeping_.cancel();
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    if (abort) socket.set_option(asio::socket_base::linger(true, 0), ignored);
    beast::get_lowest_layer(ws_).close();
  }

  websocket::stream<beast::basic_stream<Protocol>> ws_;
  const PushTarget target_;
  ConnectionSlot connection_;
  PushTicket ticket_;
  ServerContext& context_;
  http::request<http::empty_body> upgrade_;
  PushFeed feed_;
  std::string session_;
  beast::flat_buffer in_;
  std::deque<std::string> outbox_;
  asio::steady_timer due_;
  std::optional<Clock::time_point> armedFor_;
  asio::steady_timer housekeeping_;
  Clock::time_point opened_{}, lastHeard_{}, lastWritten_{}, writeStarted_{}, closingSince_{};
  Clock::time_point unauthenticatedSince_ = Clock::now();
  bool writing_ = false;
  bool tooSlow_ = false;
  bool closing_ = false, closeFrameWritten_ = false, closeSent_ = false, closed_ = false;
  int closeCode_ = sockjs::kCloseGoAway;
  std::string closeReason_;
};

template <class Protocol>
void Start(beast::basic_stream<Protocol> stream, http::request<http::empty_body> upgrade, PushTarget target,
           ConnectionSlot connection, PushTicket ticket, ServerContext& context) {
  auto socket = std::make_shared<PushSocket<Protocol>>(std::move(stream), std::move(target), std::move(connection),
                                                       std::move(ticket), context);
  socket->Start(std::move(upgrade));
}

}  // namespace

void StartPushSocket(beast::basic_stream<asio::ip::tcp> stream, http::request<http::empty_body> upgrade,
                     PushTarget target, ConnectionSlot connection, PushTicket ticket, ServerContext& context) {
  Start(std::move(stream), std::move(upgrade), std::move(target), std::move(connection), std::move(ticket), context);
}

void StartPushSocket(beast::basic_stream<asio::local::stream_protocol> stream, http::request<http::empty_body> upgrade,
                     PushTarget target, ConnectionSlot connection, PushTicket ticket, ServerContext& context) {
  Start(std::move(stream), std::move(upgrade), std::move(target), std::move(connection), std::move(ticket), context);
}

}  // namespace jexprint::server
