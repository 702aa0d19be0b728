#pragma once
// An upload's body on a client connection (http_session.h): read in two
// pieces and handed on to the disk threads (upload_sink.h), so that at most
// two pieces are in memory; while both are taken the client waits. A body of
// announced length is read straight into the pieces, a chunked one through
// the parser. Refused part-way, the answer goes out and the connection ends;
// a client that goes away or falls silent leaves nothing stored.
//
// A layer of the session, between its writing side (session_answers.h) and
// the reading of requests, which starts an upload once its route has taken
// it (StartUpload).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http_reply.h"
#include "progress_text.h"
#include "request_guards.h"
#include "router.h"
#include "session_answers.h"
#include "upload_sink.h"

namespace jexprint::server {

// A malformed request, as opposed to a connection that failed or ended.
inline bool IsMalformed(const beast::error_code& error) {
  if (error.category() != beast::http::make_error_code(http::error::bad_method).category()) return false;
  return error != http::error::end_of_stream && error != http::error::partial_message &&
         error != http::error::need_buffer && error != http::error::need_more;
}

template <class Derived, class Protocol>
class SessionUpload : public SessionAnswers<Derived, Protocol> {
 protected:
  using Answers = SessionAnswers<Derived, Protocol>;
  using Answers::Answers;

  using Answers::AwaitAnswer;
  using Answers::Bind;
  using Answers::buffer_;
  using Answers::Close;
  using Answers::Complete;
  using Answers::ContinueThen;
  using Answers::derived;
  using Answers::Drain;
  using Answers::Finisher;
  using Answers::limits_;
  using Answers::lingering_;
  using Answers::MakeAnswer;
  using Answers::reading_;
  using Answers::shared_;
  using Answers::stream_;

  // The route has the upload: its handler gives the sink, or answers at once
  // without one. `head` is the request's parser, which reads the body from
  // here on; `request` is what the handler sees.
  void StartUpload(const UploadHandler& handler, const std::shared_ptr<AnswerSlot>& slot, Request& request,
                   http::request_parser<http::empty_body>& head) {
    Answer answer = MakeAnswer(slot);
    std::unique_ptr<UploadSink> sink = handler(request, answer);
    if (!sink) return Complete(slot, std::move(answer.res));
    sink_ = std::move(sink);
    uploadSlot_ = slot;
    body_.emplace(std::move(head));
    body_->body_limit(limits_.maxUploadBytes + kMultipartOverheadBytes);
    request.head = &body_->get();
    for (int i = 0; i < 2; ++i) {
      pieces_[i].resize(kBodyPiece);
      filled_[i] = 0;
    }
    filling_ = 0;
    bodyEnded_ = uploadStopped_ = atDisk_ = waitingForPiece_ = false;
    // A body of announced length is read straight into the pieces, in large
    // reads, never past its end; a chunked one goes through the parser.
    direct_ = !body_->chunked();
    remaining_ = body_->content_length() ? *body_->content_length() : 0;
    if (!direct_) buffer_.reserve(kBufferLimit / 2);
    ContinueThen(body_->get(), [this] { ReadPiece(); });
  }

  // The connection closes: the upload stops, and nothing of it stays.
  void DropUpload() {
    uploadStopped_ = true;
    DropSink();
  }

 private:
  friend Answers;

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
    http::async_read_some(stream_, buffer_, *body_, Bind(&SessionUpload::OnPiece));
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
    // `self` holds the session alive; its upload layer is `this`.
    stream_.async_read_some(into, [self = derived().shared_from_this(), this](beast::error_code error,
                                                                              std::size_t length) {
      reading_ = false;
      if (lingering_) return Drain();
      if (uploadStopped_) return;
      if (error) {
        // Gone before the end, or silent past the limit.
        uploadStopped_ = true;
        DropSink();
        return Close();
      }
      DirectRead(length);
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
    shared_.context.disk.Post([self = derived().shared_from_this(), this, sink = sink_, piece, length] {
      Response refusal;
      const bool fed = sink->Feed(pieces_[piece].data(), length, refusal);
      asio::post(stream_.get_executor(), [self, this, piece, fed, refusal = std::move(refusal)]() mutable {
        PieceFed(piece, fed, std::move(refusal));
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

  std::optional<http::request_parser<http::buffer_body>> body_;
  std::shared_ptr<UploadSink> sink_;
  std::shared_ptr<AnswerSlot> uploadSlot_;
  std::vector<char> pieces_[2];
  std::size_t filled_[2] = {0, 0};
  int filling_ = 0;
  bool atDisk_ = false, bodyEnded_ = false, uploadStopped_ = false, waitingForPiece_ = false;
  bool direct_ = false;     // the body has a Content-Length and is read without the parser
  uint64_t remaining_ = 0;  // of such a body
};

}  // namespace jexprint::server
