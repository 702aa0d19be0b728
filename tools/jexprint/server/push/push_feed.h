#pragma once
// What one push socket is sent, and when: the scheduler of one subscriber.
// The socket's session owns one PushFeed; the engine hands it the messages
// that must arrive (connected, events, reauthRequired) and the printer's
// newest state, and whenever the socket can write, takes what is due and
// writes it. A pure class: time comes in as arguments, so tests step it.
//
// The rules are OctoPrint's:
//   - before the socket authenticates it gets nothing but what is queued
//     with Send() (`connected`, `reauthRequired`); events and state are
//     dropped, not held back;
//   - on authentication `history` goes first, then `current` whenever the
//     state differs from the last one sent, at most every 500 ms (times the
//     client's throttle factor), and at least every 10 s when nothing
//     changes;
//   - events go in the order they came, ahead of the state that follows them.
// A slow socket holds at most one `current` (the newest replaces a stale
// one, which is never sent), but every event: once the events waiting pass
// the limits, the feed gives up (Overflowed) and the socket is to be closed,
// rather than the server holding an endless backlog for it.
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace jexprint::server {

struct FeedLimits {
  std::chrono::milliseconds minInterval{500};     // between two `current`s, times the throttle
  std::chrono::milliseconds maxInterval{10000};   // a `current` at least this often
  std::size_t maxQueued = 1000;                   // messages waiting, beyond which the feed gives up
  std::size_t maxQueuedBytes = 8u << 20;          // their text, likewise
};

class PushFeed {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using State = std::shared_ptr<const nlohmann::json>;  // StatePayload(), shared by the printer's subscribers

  explicit PushFeed(FeedLimits limits = {});

  // A message for this socket whether or not it has authenticated
  // (`connected`, `reauthRequired`).
  void Send(const nlohmann::json& message);
  // An event message (EventMessage); dropped before authentication.
  void Event(const nlohmann::json& message);
  // The socket authenticated: `history` of `state` goes out next, stamped
  // with `serverTime` (seconds since the epoch), and `current`s follow. A
  // socket that is authenticated already gets no second `history`.
  void Authenticate(State state, TimePoint now, double serverTime);
  // Back to what an unauthenticated socket gets (after reauthRequired).
  void Deauthenticate();
  // The printer's newest state.
  void UpdateState(State state);
  // The client's {"throttle": n}: `current` at most every n × 500 ms. False
  // (and no change) for n < 1.
  bool SetThrottle(long long factor);

  // What to write now, oldest first: queued messages, then a `current` if
  // one is due (stamped with `serverTime`), together up to about `maxBytes`
  // of text (always at least one message). Empty: nothing is due.
  std::vector<std::string> Take(TimePoint now, double serverTime, std::size_t maxBytes = 64 * 1024);
  // When a `current` falls due without new input (a time already past: at
  // once); nullopt when only new input can make one (not authenticated, no
  // state yet) or messages are waiting, which Take() gives at once.
  std::optional<TimePoint> NextDue() const;

  bool authenticated() const { return authenticated_; }
  // The events waiting passed the limits: nothing more is given; close the socket.
  bool overflowed() const { return overflowed_; }
  std::size_t queued() const { return queue_.size(); }

 private:
  void Push(std::string text);
  bool CurrentDue(TimePoint now) const;
  std::chrono::milliseconds MinInterval() const;

  FeedLimits limits_;
  int throttle_ = 1;
  bool authenticated_ = false;
  bool overflowed_ = false;
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  State state_;     // the newest
  State lastSent_;  // the state of the last `history` or `current` sent
  TimePoint lastSentAt_{};
};

}  // namespace jexprint::server
