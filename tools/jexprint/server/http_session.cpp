#include "http_session.h"

#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "http_reply.h"
#include "progress_text.h"
#include "push/push_routes.h"
#include "push/push_socket.h"
#include "request_guards.h"
#include "url_text.h"

namespace jexprint::server {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr std::size_t kHeaderLimit = 8192;     // the request line and header fields
constexpr std::size_t kBufferLimit = 1 << 17;  // what is read ahead of the parser
constexpr std::size_t kUploadPiece = 1 << 18;  // one of an upload's two pieces
constexpr std::size_t kIdleRead = 4096;

// A malformed request, as opposed to a connection that failed or ended.
bool IsMalformed(const beast::error_code& error) {
  if (error.category() != beast::http::make_error_code(http::error::bad_method).category()) return false;
  return error != http::error::end_of_stream && error != http::error::partial_message &&
         error != http::error::need_buffer && error != http::error::need_more;
}

bool AsksToContinue(const RequestHead& head) {
  const auto expect = head.find(http::field::expect);
  return expect != head.end() && beast::iequals(expect->value(), "100-continue");
}

// An answer waiting for its turn: pipelined requests are answered in order.
struct Slot {
  unsigned version = 11;
  bool keepAlive = false;
  bool headRequest = false;
  std::string method, path, agent;  // for the log
  bool ready = false;
  Response res;
  std::shared_ptr<BodySource> source;  // a streamed body, sent after `res`'s head
  uint64_t streamed = 0;               // of it
};

template <class Protocol>
class Session : public std::enable_shared_from_this<Session<Protocol>> {
 public:
  Session(typename Protocol::socket socket, SessionShared shared, ConnectionSlot slot, std::string peer, bool local)
      : stream_(std::move(socket)),
        shared_(shared),
        limits_(shared.context.limits),
        connection_(std::move(slot)),
        peer_(std::move(peer)),
        local_(local),
        buffer_(kBufferLimit) {}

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

 private:
  using Self = Session<Protocol>;

  // --- reading requests

  void ReadNext() {
    if (closing_ || closed_) return;
    if (queue_.size() >= limits_.responseQueue) {
      readPaused_ = true;
      return;
    }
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
    if (route->upload) return WhenFirst(slot, [this, slot, upload = route->upload] { StartUpload(*upload, slot); });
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

  void ReadCommandBody(const Handler& handler, const std::shared_ptr<Slot>& slot) {
    command_.emplace(std::move(*head_));
    command_->body_limit(kMaxCommandBodyBytes);
    request_.head = &command_->get();
    ContinueThen([this, &handler, slot] {
      reading_ = true;
      stream_.expires_after(limits_.bodyIdleTimeout);
      http::async_read(stream_, buffer_, *command_,
                       [self = this->shared_from_this(), &handler, slot](beast::error_code error, std::size_t) {
                         self->OnCommandBody(error, handler, slot);
                       });
    });
  }

  void OnCommandBody(beast::error_code error, const Handler& handler, const std::shared_ptr<Slot>& slot) {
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

  void Dispatch(const Handler& handler, const std::shared_ptr<Slot>& slot) {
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

  // Requests take effect in their order: the next one is read once this
  // one's answer is known.
  void AwaitAnswer(const std::shared_ptr<Slot>& slot) { awaited_ = slot; }

  // --- an upload's body, in pieces, to the disk threads

  void StartUpload(const UploadHandler& handler, const std::shared_ptr<Slot>& slot) {
    Answer answer = MakeAnswer(slot);
    std::unique_ptr<UploadSink> sink = handler(request_, answer);
    if (!sink) return Complete(slot, std::move(answer.res));
    sink_ = std::move(sink);
    uploadSlot_ = slot;
    body_.emplace(std::move(*head_));
    body_->body_limit(limits_.maxUploadBytes + kMultipartOverheadBytes);
    request_.head = &body_->get();
    for (int i = 0; i < 2; ++i) {
      pieces_[i].resize(kUploadPiece);
      filled_[i] = 0;
    }
    filling_ = 0;
    bodyEnded_ = uploadStopped_ = atDisk_ = waitingForPiece_ = false;
    // A body of announced length is read straight into the pieces, in large
    // reads, never past its end; a chunked one goes through the parser.
    direct_ = !body_->chunked();
    remaining_ = body_->content_length() ? *body_->content_length() : 0;
    if (!direct_) buffer_.reserve(kBufferLimit / 2);
    ContinueThen([this] { ReadPiece(); });
  }

  void ReadPiece() {
    std::vector<char>& piece = pieces_[filling_];
    if (filled_[filling_] == piece.size()) {
      // Both pieces are taken: the disk is behind, and the client waits.
      waitingForPiece_ = true;
      return;
    }
    if (direct_) return ReadDirect(piece);
    body_->get().body().data = piece.data() + filled_[filling_];
    body_->get().body().size = piece.size() - filled_[filling_];
    reading_ = true;
    // Each read has the idle limit: a body may be slow, not silent.
    stream_.expires_after(limits_.bodyIdleTimeout);
    http::async_read_some(stream_, buffer_, *body_, Bind(&Self::OnPiece));
  }

  void OnPiece(beast::error_code error, std::size_t) {
    reading_ = false;
    if (lingering_) return Drain();
    if (uploadStopped_) return;
    if (error == http::error::need_buffer) error = {};
    if (error == http::error::body_limit) {
      Response res;
      SendError(res, 413, "the upload is larger than the server's limit of " +
                              FormatBytes(limits_.maxUploadBytes) + "; nothing was stored");
      return StopUpload(std::move(res));
    }
    if (error && IsMalformed(error)) {
      Response res;
      SendError(res, 400, "the upload's body is malformed; nothing was stored");
      return StopUpload(std::move(res));
    }
    if (error) {
      // Gone, or silent past the limit: nothing of it stays.
      uploadStopped_ = true;
      DropSink();
      return Close();
    }
    filled_[filling_] = pieces_[filling_].size() - body_->get().body().size;
    bodyEnded_ = body_->is_done();
    PieceRead();
  }

  void ReadDirect(std::vector<char>& piece) {
    const std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(piece.size() - filled_[filling_], remaining_));
    const auto into = asio::buffer(piece.data() + filled_[filling_], room);
    if (room == 0 || buffer_.size() > 0) {
      // What came in with the head is taken first.
      const std::size_t taken = asio::buffer_copy(into, buffer_.data());
      buffer_.consume(taken);
      return DirectRead(taken);
    }
    reading_ = true;
    stream_.expires_after(limits_.bodyIdleTimeout);
    stream_.async_read_some(into, [self = this->shared_from_this()](beast::error_code error, std::size_t length) {
      self->reading_ = false;
      if (self->lingering_) return self->Drain();
      if (self->uploadStopped_) return;
      if (error) {
        // Gone before the end, or silent past the limit.
        self->uploadStopped_ = true;
        self->DropSink();
        return self->Close();
      }
      self->DirectRead(length);
    });
  }

  void DirectRead(std::size_t length) {
    filled_[filling_] += length;
    remaining_ -= length;
    bodyEnded_ = remaining_ == 0;
    PieceRead();
  }

  void PieceRead() {
    HandOff();
    if (bodyEnded_) {
      if (!atDisk_) FinishUpload();
      return;
    }
    ReadPiece();
  }

  // The piece being filled goes to the disk threads when they are free;
  // reading goes on into the other piece meanwhile.
  void HandOff() {
    if (atDisk_ || filled_[filling_] == 0) return;
    const int piece = filling_;
    const std::size_t length = filled_[piece];
    filling_ ^= 1;
    atDisk_ = true;
    shared_.context.disk.Post([self = this->shared_from_this(), sink = sink_, piece, length] {
      Response refusal;
      const bool fed = sink->Feed(self->pieces_[piece].data(), length, refusal);
      asio::post(self->stream_.get_executor(), [self, piece, fed, refusal = std::move(refusal)]() mutable {
        self->PieceFed(piece, fed, std::move(refusal));
      });
    });
  }

  void PieceFed(int piece, bool fed, Response refusal) {
    atDisk_ = false;
    filled_[piece] = 0;
    if (uploadStopped_) return;
    if (!fed) return StopUpload(std::move(refusal));
    // A read under way fills the current piece; it is handed on when the
    // read is done.
    if (reading_) return;
    HandOff();
    const bool resume = waitingForPiece_;
    waitingForPiece_ = false;
    if (!atDisk_ && bodyEnded_) return FinishUpload();
    if (resume) ReadPiece();
  }

  void FinishUpload() {
    shared_.context.disk.Post([sink = std::move(sink_), finish = Finisher(uploadSlot_)] { sink->Finish(finish); });
    AwaitAnswer(uploadSlot_);
    uploadSlot_.reset();
  }

  // Refused part-way: the answer, and the connection ends with it.
  void StopUpload(Response res) {
    uploadStopped_ = true;
    DropSink();
    res.keep_alive(false);
    Complete(uploadSlot_, std::move(res));
    uploadSlot_.reset();
  }

  // What the sink received is removed on a disk thread.
  void DropSink() {
    if (sink_) shared_.context.disk.Post([sink = std::move(sink_)] {});
  }

  // --- answers, in order

  std::shared_ptr<Slot> NewSlot() {
    queue_.push_back(std::make_shared<Slot>());
    return queue_.back();
  }

  Answer::Finish Finisher(const std::shared_ptr<Slot>& slot) {
    return [self = this->shared_from_this(), slot](Response res) {
      asio::post(self->stream_.get_executor(), [self, slot, res = std::move(res)]() mutable {
        self->Complete(slot, std::move(res));
      });
    };
  }

  Answer MakeAnswer(const std::shared_ptr<Slot>& slot) {
    return Answer(Finisher(slot), [self = this->shared_from_this(), slot](Response res,
                                                                         std::shared_ptr<BodySource> source) {
      asio::post(self->stream_.get_executor(), [self, slot, res = std::move(res), source = std::move(source)]() mutable {
        self->Complete(slot, std::move(res), std::move(source));
      });
    });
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

  // Runs `next` once `slot` is the first answer still to be written.
  void WhenFirst(const std::shared_ptr<Slot>& slot, std::function<void()> next) {
    if (queue_.front() == slot) return next();
    waitingSlot_ = slot;
    whenFirst_ = std::move(next);
  }

  void ContinueThen(std::function<void()> next) {
    if (!AsksToContinue(*request_.head)) return next();
    continue_ = http::response<http::empty_body>(http::status::continue_, request_.head->version());
    writing_ = true;
    stream_.expires_after(limits_.writeTimeout);
    http::async_write(stream_, continue_,
                      [self = this->shared_from_this(), next = std::move(next)](beast::error_code error, std::size_t) {
                        self->writing_ = false;
                        if (error) return self->Close();
                        next();
                      });
  }

  void Complete(const std::shared_ptr<Slot>& slot, Response res, std::shared_ptr<BodySource> source = nullptr) {
    res.version(slot->version);
    // An answer that ends the connection ends the reading too; the answers
    // before it in the queue are still sent as they are.
    const bool close = !slot->keepAlive || !res.keep_alive();
    res.keep_alive(!close);
    if (close) closing_ = true;
    const unsigned status = res.result_int();
    if (source) {
      // The head now, the body from the source after it.
      res.body().clear();
      res.content_length(source->size());
      if (!slot->headRequest) slot->source = std::move(source);
    } else if (status == 204 || status == 304 || status < 200) {
      res.erase(http::field::content_length);
    } else {
      res.prepare_payload();
      if (slot->headRequest) {
        const std::size_t size = res.body().size();
        res.body().clear();
        res.content_length(size);
      }
    }
    // Refusals and changes; the many status polls stay out of the log.
    if (!slot->method.empty() && (status >= 400 || slot->method != "GET"))
      shared_.context.log.Line(Printable(slot->method) + " " + Printable(slot->path) + " " + std::to_string(status) +
                               " from " + peer_ + (slot->agent.empty() ? "" : " (" + Printable(slot->agent) + ")"));
    slot->res = std::move(res);
    slot->ready = true;
    Write();
    if (slot == awaited_) {
      awaited_.reset();
      ReadNext();
    }
  }

  void Write() {
    if (writing_ || closed_ || queue_.empty() || !queue_.front()->ready) return;
    writing_ = true;
    stream_.expires_after(limits_.writeTimeout);
    http::async_write(stream_, queue_.front()->res, Bind(&Self::OnWrite));
  }

  void OnWrite(beast::error_code error, std::size_t) {
    writing_ = false;
    if (error) return Close();
    if (queue_.front()->source) return StreamPiece();
    FrontWritten();
  }

  // A streamed body: a piece read on the disk threads, then written; the
  // next answer waits.
  void StreamPiece() {
    const std::shared_ptr<Slot> slot = queue_.front();
    const uint64_t size = slot->source->size();
    if (slot->streamed >= size) {
      slot->source.reset();
      return FrontWritten();
    }
    writing_ = true;
    const std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(kUploadPiece, size - slot->streamed));
    streamPiece_.resize(room);
    shared_.context.disk.Post([self = this->shared_from_this(), slot, room] {
      const std::size_t got = slot->source->Read(self->streamPiece_.data(), room);
      asio::post(self->stream_.get_executor(), [self, slot, got] { self->PieceReady(slot, got); });
    });
  }

  void PieceReady(const std::shared_ptr<Slot>& slot, std::size_t got) {
    if (closed_) return;
    if (got == 0) {
      writing_ = false;
      return Close();  // the client sees a body cut short, never a wrong one
    }
    stream_.expires_after(limits_.writeTimeout);
    asio::async_write(stream_, asio::buffer(streamPiece_.data(), got),
                      [self = this->shared_from_this(), slot, got](beast::error_code error, std::size_t) {
                        self->writing_ = false;
                        if (error) return self->Close();
                        slot->streamed += got;
                        self->StreamPiece();
                      });
  }

  void FrontWritten() {
    const bool close = !queue_.front()->res.keep_alive();
    queue_.pop_front();
    if (close) return LingerClose();
    if (whenFirst_ && !queue_.empty() && queue_.front() == waitingSlot_) {
      auto next = std::move(whenFirst_);
      whenFirst_ = nullptr;
      waitingSlot_.reset();
      next();
    }
    if (readPaused_ && queue_.size() < limits_.responseQueue) {
      readPaused_ = false;
      ReadNext();
    }
    Write();
  }

  // --- the end

  // The answer is out; what the client still sends is read and dropped for
  // a moment, so that its side does not see a reset before the answer.
  void LingerClose() {
    beast::error_code ignored;
    stream_.socket().shutdown(Protocol::socket::shutdown_send, ignored);
    lingering_ = true;
    if (!reading_) Drain();
  }

  void Drain() {
    if (closed_) return;
    if (!draining_) {
      draining_ = true;
      stream_.expires_after(limits_.lingerTimeout);  // for all that is dropped
    }
    reading_ = true;
    stream_.async_read_some(asio::buffer(discard_), [self = this->shared_from_this()](beast::error_code error,
                                                                                      std::size_t) {
      self->reading_ = false;
      if (error) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    uploadStopped_ = true;
    DropSink();
    beast::error_code ignored;
    stream_.socket().shutdown(Protocol::socket::shutdown_both, ignored);
    stream_.close();
  }

  template <class Member>
  auto Bind(Member member) {
    return beast::bind_front_handler(member, this->shared_from_this());
  }

  beast::basic_stream<Protocol> stream_;
  SessionShared shared_;
  const ServerLimits& limits_;
  ConnectionSlot connection_;
  const std::string peer_;
  const bool local_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> command_;
  std::optional<http::request_parser<http::buffer_body>> body_;
  Request request_;
  std::size_t served_ = 0;

  std::deque<std::shared_ptr<Slot>> queue_;
  std::shared_ptr<Slot> waitingSlot_;
  std::shared_ptr<Slot> awaited_;  // a deferred answer the next request waits for
  std::function<void()> whenFirst_;
  http::response<http::empty_body> continue_;
  bool reading_ = false, writing_ = false, readPaused_ = false;
  bool closing_ = false;    // no further request is read
  bool lingering_ = false;  // the last answer is out; reads are dropped
  bool draining_ = false;
  bool closed_ = false;

  std::shared_ptr<UploadSink> sink_;
  std::shared_ptr<Slot> uploadSlot_;
  std::vector<char> pieces_[2];
  std::vector<char> streamPiece_;  // of a streamed answer
  std::size_t filled_[2] = {0, 0};
  int filling_ = 0;
  bool atDisk_ = false, bodyEnded_ = false, uploadStopped_ = false, waitingForPiece_ = false;
  bool direct_ = false;     // the body has a Content-Length and is read without the parser
  uint64_t remaining_ = 0;  // of such a body
  char discard_[4096];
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
