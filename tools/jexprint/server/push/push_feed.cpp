/*
 * Decides what one socket is sent and when. Messages wait as text in `queue_`, whereas the state
 * is kept only as the newest pointer and turned into text when it is due. Take empties the queue
 * first and then adds the state; `lastSent_` and `lastSentAt_` tell it whether one is due and
 * whether it must be a `history`. NextDue gives the caller the time for its next Take.
 */
#include "push/push_feed.h"

#include "push/push_messages.h"

namespace jexprint::server {

namespace {

bool SameState(const PushFeed::State& a, const PushFeed::State& b) {
  if (a == b) return true;
  // Two states built separately may still have equal content; a null one equals only another null.
  return a && b && *a == *b;
}

}  // namespace

PushFeed::PushFeed(FeedLimits limits) : limits_(limits) {}

void PushFeed::Push(std::string text) {
  if (overflowed_) return;
  queuedBytes_ += text.size();
  queue_.push_back(std::move(text));
  if (queue_.size() > limits_.maxQueued || queuedBytes_ > limits_.maxQueuedBytes) {
    // Nothing clears this flag again. With the default limits the 1001st waiting message drops the
    // whole queue, and later pushes are ignored.
    overflowed_ = true;
    queue_.clear();
    queuedBytes_ = 0;
  }
}

void PushFeed::Send(const nlohmann::json& message) { Push(MessageText(message)); }

void PushFeed::Event(const nlohmann::json& message) {
  if (authenticated_) Push(MessageText(message));
}

void PushFeed::Authenticate(State state, TimePoint now, double serverTime) {
  if (state) state_ = std::move(state);
  // A second auth message of an authenticated socket changes nothing.
  if (authenticated_) return;
  authenticated_ = true;
  if (!state_) return;  // the first state will go out as the `history`
  Push(MessageText(HistoryMessage(*state_, serverTime)));
  lastSent_ = state_;
  lastSentAt_ = now;
}

void PushFeed::Deauthenticate() {
  authenticated_ = false;
  // Without a last state, the next authentication begins with a `history` again.
  lastSent_.reset();
}

void PushFeed::UpdateState(State state) { state_ = std::move(state); }

bool PushFeed::SetThrottle(long long factor) {
  // The default 500 ms times 20 already reaches the 10 s of `maxInterval`, so larger factors slow
  // nothing further.
  if (factor < 1 || factor > 1000) return false;
  throttle_ = static_cast<int>(factor);
  return true;
}

std::chrono::milliseconds PushFeed::MinInterval() const { return limits_.minInterval * throttle_; }

bool PushFeed::CurrentDue(TimePoint now) const {
  if (!authenticated_ || !state_ || overflowed_) return false;
  if (!lastSent_) return true;
  const auto since = now - lastSentAt_;
  // Checked before the comparison, so an unchanged state is repeated and a high throttle cannot
  // hold a changed one longer.
  if (since >= limits_.maxInterval) return true;
  return !SameState(state_, lastSent_) && since >= MinInterval();
}

std::vector<std::string> PushFeed::Take(TimePoint now, double serverTime, std::size_t maxBytes) {
  std::vector<std::string> out;
  if (overflowed_) return out;
  std::size_t bytes = 0;
  // The first message goes whatever its size; otherwise one longer than `maxBytes` would block the
  // queue for good.
  while (!queue_.empty() && (out.empty() || bytes + queue_.front().size() <= maxBytes)) {
    bytes += queue_.front().size();
    queuedBytes_ -= queue_.front().size();
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  // The state goes behind every message queued before it.
  if (queue_.empty() && CurrentDue(now)) {
    // A socket that authenticated before the printer's first state still
    // begins with a `history`: OctoPrint's clients wait for one.
    out.push_back(MessageText(lastSent_ ? CurrentMessage(*state_, serverTime) : HistoryMessage(*state_, serverTime)));
    lastSent_ = state_;
    lastSentAt_ = now;
  }
  return out;
}

std::optional<PushFeed::TimePoint> PushFeed::NextDue() const {
  if (!authenticated_ || !state_ || overflowed_ || !queue_.empty()) return std::nullopt;
  // No state has gone out since authentication, so one is due at once: this time is already past.
  if (!lastSent_) return lastSentAt_;
  if (!SameState(state_, lastSent_)) {
    const auto soonest = lastSentAt_ + MinInterval();
    return std::min(soonest, lastSentAt_ + limits_.maxInterval);
  }
  return lastSentAt_ + limits_.maxInterval;
}

}  // namespace jexprint::server
