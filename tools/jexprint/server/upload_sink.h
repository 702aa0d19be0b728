#pragma once
// Where an upload's body goes once its route has taken it: the connection
// reads the body and hands it on in pieces, in order, one piece at a time,
// on a thread for disk work (never a network thread), so that the spool's
// writes and syncs hold up no other client.
#include <cstddef>
#include <functional>

#include "http_message.h"

namespace jexprint::server {

class UploadSink {
 public:
  virtual ~UploadSink() = default;
  // The body's next bytes. False when the upload is refused part-way: the
  // answer is then in `refusal`, and nothing more is fed.
  virtual bool Feed(const char* data, std::size_t length, Response& refusal) = 0;
  // The whole body has been fed; `done` gets the answer, at once or later,
  // from any thread.
  virtual void Finish(std::function<void(Response)> done) = 0;
  // The client went away or ran out of time: the sink's destruction drops
  // what was received.
};

}  // namespace jexprint::server
