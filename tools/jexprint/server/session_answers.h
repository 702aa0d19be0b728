#pragma once
// The writing side of a client connection (http_session.h), as Beast's
// advanced server shapes it: the connection's stream, the answers waiting in
// the order of their requests (pipelined ones too), each write under its own
// deadline, a streamed body read on the disk threads piece by piece while it
// is written, and the end of the connection, which lets the last answer reach
// the client before the socket closes.
//
// The session that reads the requests derives from it (Derived, through
// session_upload.h) and owns it through std::enable_shared_from_this; it is
// told when reading may go on (ReadNext: an awaited answer is known, or the
// queue has room again) and when the connection closes (DropUpload).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http_message.h"
#include "http_session.h"
#include "server_context.h"
#include "server_log.h"

namespace jexprint::server {

namespace asio = boost::asio;
namespace beast = boost::beast;

inline constexpr std::size_t kBufferLimit = 1 << 17;  // what is read ahead of the parser
// A piece of a body between the connection and the disk threads: one of an
// upload's two pieces, or of a streamed answer.
inline constexpr std::size_t kBodyPiece = 1 << 18;

// An answer waiting for its turn: pipelined requests are answered in order.
struct AnswerSlot {
  unsigned version = 11;
  bool keepAlive = false;
  bool headRequest = false;
  std::string method, path, agent;  // for the log
  bool ready = false;
  Response res;
  std::shared_ptr<BodySource> source;  // a streamed body, sent after `res`'s head
  uint64_t streamed = 0;               // of it
};

inline bool AsksToContinue(const RequestHead& head) {
  const auto expect = head.find(http::field::expect);
  return expect != head.end() && beast::iequals(expect->value(), "100-continue");
}

template <class Derived, class Protocol>
class SessionAnswers {
 protected:
  SessionAnswers(typename Protocol::socket socket, SessionShared shared, std::string peer)
      : stream_(std::move(socket)),
        shared_(shared),
        limits_(shared.context.limits),
        peer_(std::move(peer)),
        buffer_(kBufferLimit) {}

  Derived& derived() { return static_cast<Derived&>(*this); }

  std::shared_ptr<AnswerSlot> NewSlot() {
    queue_.push_back(std::make_shared<AnswerSlot>());
    return queue_.back();
  }

  Answer::Finish Finisher(const std::shared_ptr<AnswerSlot>& slot) {
    return [self = derived().shared_from_this(), slot](Response res) {
      asio::post(self->stream_.get_executor(), [self, slot, res = std::move(res)]() mutable {
        self->Complete(slot, std::move(res));
      });
    };
  }

  Answer MakeAnswer(const std::shared_ptr<AnswerSlot>& slot) {
    return Answer(Finisher(slot), [self = derived().shared_from_this(), slot](Response res,
                                                                             std::shared_ptr<BodySource> source) {
      asio::post(self->stream_.get_executor(), [self, slot, res = std::move(res), source = std::move(source)]() mutable {
        self->Complete(slot, std::move(res), std::move(source));
      });
    });
  }

  // Requests take effect in their order: the next one is read once this
  // one's answer is known.
  void AwaitAnswer(const std::shared_ptr<AnswerSlot>& slot) { awaited_ = slot; }

  // Reading pauses while the queue is full; true when it does now.
  bool PauseReadingWhenFull() {
    if (queue_.size() < limits_.responseQueue) return false;
    readPaused_ = true;
    return true;
  }

  // Runs `next` once `slot` is the first answer still to be written.
  void WhenFirst(const std::shared_ptr<AnswerSlot>& slot, std::function<void()> next) {
    if (queue_.front() == slot) return next();
    waitingSlot_ = slot;
    whenFirst_ = std::move(next);
  }

  // Runs `next` once the interim "100 Continue" is out, when the request
  // with this head asks for one; at once when it does not.
  void ContinueThen(const RequestHead& head, std::function<void()> next) {
    if (!AsksToContinue(head)) return next();
    continue_ = http::response<http::empty_body>(http::status::continue_, head.version());
    writing_ = true;
    stream_.expires_after(limits_.writeTimeout);
    http::async_write(stream_, continue_,
                      [self = derived().shared_from_this(), next = std::move(next)](beast::error_code error,
                                                                                    std::size_t) {
                        self->writing_ = false;
                        if (error) return self->Close();
                        next();
                      });
  }

  void Complete(const std::shared_ptr<AnswerSlot>& slot, Response res, std::shared_ptr<BodySource> source = nullptr) {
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
      derived().ReadNext();
    }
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
    stream_.async_read_some(asio::buffer(discard_), [self = derived().shared_from_this()](beast::error_code error,
                                                                                          std::size_t) {
      self->reading_ = false;
      if (error) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    derived().DropUpload();
    beast::error_code ignored;
    stream_.socket().shutdown(Protocol::socket::shutdown_both, ignored);
    stream_.close();
  }

  template <class Member>
  auto Bind(Member member) {
    return beast::bind_front_handler(member, derived().shared_from_this());
  }

  beast::basic_stream<Protocol> stream_;
  SessionShared shared_;
  const ServerLimits& limits_;
  const std::string peer_;
  beast::flat_buffer buffer_;  // read from the stream ahead of the parser

  std::deque<std::shared_ptr<AnswerSlot>> queue_;
  bool reading_ = false, writing_ = false;
  bool closing_ = false;    // no further request is read
  bool lingering_ = false;  // the last answer is out; reads are dropped
  bool closed_ = false;

 private:
  // --- answers, in order

  void Write() {
    if (writing_ || closed_ || queue_.empty() || !queue_.front()->ready) return;
    writing_ = true;
    stream_.expires_after(limits_.writeTimeout);
    http::async_write(stream_, queue_.front()->res, Bind(&SessionAnswers::OnWrite));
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
    const std::shared_ptr<AnswerSlot> slot = queue_.front();
    const uint64_t size = slot->source->size();
    if (slot->streamed >= size) {
      slot->source.reset();
      return FrontWritten();
    }
    writing_ = true;
    const std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(kBodyPiece, size - slot->streamed));
    streamPiece_.resize(room);
    shared_.context.disk.Post([self = derived().shared_from_this(), slot, room] {
      const std::size_t got = slot->source->Read(self->streamPiece_.data(), room);
      asio::post(self->stream_.get_executor(), [self, slot, got] { self->PieceReady(slot, got); });
    });
  }

  void PieceReady(const std::shared_ptr<AnswerSlot>& slot, std::size_t got) {
    if (closed_) return;
    if (got == 0) {
      writing_ = false;
      return Close();  // the client sees a body cut short, never a wrong one
    }
    stream_.expires_after(limits_.writeTimeout);
    asio::async_write(stream_, asio::buffer(streamPiece_.data(), got),
                      [self = derived().shared_from_this(), slot, got](beast::error_code error, std::size_t) {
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
      derived().ReadNext();
    }
    Write();
  }

  std::shared_ptr<AnswerSlot> waitingSlot_;
  std::shared_ptr<AnswerSlot> awaited_;  // a deferred answer the next request waits for
  std::function<void()> whenFirst_;
  http::response<http::empty_body> continue_;
  bool readPaused_ = false;
  bool draining_ = false;
  std::vector<char> streamPiece_;  // of a streamed answer
  char discard_[4096];
};

}  // namespace jexprint::server
