// One subscriber's feed, stepped on a clock of the test's own: nothing but
// `connected` before the socket authenticates, `history` first after it,
// `current` at most every 500 ms while the state changes and at least every
// 10 s, events in order ahead of the state, and a slow socket's backlog
// bounded.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <vector>

#include "push/push_feed.h"
#include "push/push_messages.h"

namespace jexprint::server {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using TimePoint = PushFeed::TimePoint;

// Each call makes a new object, so equal values still sit behind different pointers. The number
// ends up at `state.n` inside a `history` or `current`, where the tests read it back.
PushFeed::State State(int value) { return std::make_shared<const json>(json{{"state", {{"n", value}}}}); }

// Relies on a message having a single top-level member: `{"current": {...}}` gives "current".
std::string Kind(const std::string& text) { return json::parse(text).begin().key(); }

json Event(const std::string& type) { return EventMessage(PushEvent{type, {{"n", type}}}); }

// Names an event by its type and other messages by their kind, so one list shows the order of
// both: an event and a state give {"PrintFailed", "current"}.
std::vector<std::string> Kinds(const std::vector<std::string>& texts) {
  std::vector<std::string> kinds;
  for (const auto& text : texts) {
    const json message = json::parse(text);
    kinds.push_back(message.contains("event") ? message["event"]["type"].get<std::string>() : Kind(text));
  }
  return kinds;
}

class push_feed : public ::testing::Test {
 protected:
  TimePoint t0 = TimePoint{} + std::chrono::hours(1);
  PushFeed feed;
  // Moves both clocks together: the time that decides what is due, and the wall-clock seconds. At
  // 30000 ms the second one is 1700000030.0.
  std::vector<std::string> TakeAt(milliseconds at) { return feed.Take(t0 + at, 1700000000.0 + at.count() / 1000.0); }
};

// Without a session the three calls differ: Send() queues its message, Event() drops its own, and
// UpdateState() keeps the state for a later `history`.
TEST_F(push_feed, before_auth_only_what_is_sent_to_all) {
  feed.Send(ConnectedMessage(MakeServerIdentity("1.5.0", "1", "")));
  feed.Event(Event("PrintStarted"));
  feed.UpdateState(State(1));
  EXPECT_EQ(Kinds(TakeAt(milliseconds(0))), std::vector<std::string>{"connected"});
  EXPECT_TRUE(TakeAt(milliseconds(20000)).empty()) << "no state and no event without a session";
  EXPECT_FALSE(feed.NextDue());
  // A later auth starts from then: the event before it is gone, not held back.
  feed.Authenticate(nullptr, t0 + milliseconds(30000), 1700000030.0);
  // Authenticate() was handed no state, so n = 1 can only come from the UpdateState() made before
  // there was a session.
  const auto first = TakeAt(milliseconds(30000));
  EXPECT_EQ(Kinds(first), std::vector<std::string>{"history"});
  EXPECT_EQ(json::parse(first[0])["history"]["state"]["n"], 1);
  EXPECT_EQ(json::parse(first[0])["history"]["serverTime"], 1700000030.0);
}

// With no state at hand, `history` is put off until the first UpdateState(); it is neither skipped
// nor replaced by a `current`.
TEST_F(push_feed, a_socket_authenticated_before_the_first_state_still_begins_with_history) {
  feed.Authenticate(nullptr, t0, 1700000000.0);
  EXPECT_TRUE(TakeAt(milliseconds(0)).empty()) << "no state to tell yet";
  feed.UpdateState(State(1));
  const auto first = TakeAt(milliseconds(100));
  EXPECT_EQ(Kinds(first), std::vector<std::string>{"history"});
  feed.UpdateState(State(2));
  // `history` went at 100 ms, so 700 ms is 600 ms later and past the 500 ms interval.
  EXPECT_EQ(Kinds(TakeAt(milliseconds(700))), std::vector<std::string>{"current"});
}

TEST_F(push_feed, history_then_currents_at_most_every_500_ms) {
  feed.Authenticate(State(0), t0, 1700000000.0);
  EXPECT_EQ(Kinds(TakeAt(milliseconds(0))), std::vector<std::string>{"history"});
  EXPECT_TRUE(TakeAt(milliseconds(100)).empty()) << "nothing changed";

  // A change every 10 ms for 3 s.
  std::vector<milliseconds> sentAt;
  int last = 0;
  // `history` at 0 starts the interval too. If each `current` goes as soon as it may, they leave
  // at 500, 1000 and so on to 3000 ms, which makes six; at least five are asked for.
  for (int ms = 10; ms <= 3000; ms += 10) {
    feed.UpdateState(State(ms));
    for (const auto& text : TakeAt(milliseconds(ms))) {
      ASSERT_EQ(Kind(text), "current");
      sentAt.push_back(milliseconds(ms));
      last = json::parse(text)["current"]["state"]["n"];
      EXPECT_EQ(last, ms) << "the newest state goes, never a stale one";
    }
  }
  ASSERT_GE(sentAt.size(), 5u);
  EXPECT_EQ(sentAt.front(), milliseconds(500));
  for (std::size_t i = 1; i < sentAt.size(); ++i) EXPECT_GE(sentAt[i] - sentAt[i - 1], milliseconds(500));
  // One more change after the last `current`, then none: it still goes
  // out, once its 500 ms are up.
  feed.UpdateState(State(9999));
  // With the last `current` at 3000 ms this is 3500 ms. The two Take() calls below pin the edge:
  // nothing 1 ms earlier, the state at exactly the due time.
  const auto due = feed.NextDue();
  ASSERT_TRUE(due);
  EXPECT_EQ(*due, t0 + sentAt.back() + milliseconds(500));
  EXPECT_TRUE(feed.Take(*due - milliseconds(1), 0).empty());
  const auto final = feed.Take(*due, 0);
  ASSERT_EQ(final.size(), 1u);
  EXPECT_EQ(json::parse(final[0])["current"]["state"]["n"], 9999);
}

// The 10 s count from the last state sent, `history` included: sent at 0, due at 10000, sent then,
// due again at 20000.
TEST_F(push_feed, an_unchanged_state_goes_again_every_10_s) {
  feed.Authenticate(State(7), t0, 0);
  TakeAt(milliseconds(0));
  EXPECT_EQ(feed.NextDue(), t0 + milliseconds(10000));
  EXPECT_TRUE(TakeAt(milliseconds(9999)).empty());
  EXPECT_EQ(Kinds(TakeAt(milliseconds(10000))), std::vector<std::string>{"current"});
  EXPECT_EQ(feed.NextDue(), t0 + milliseconds(20000));
  // The same state as a new object is no change either.
  feed.UpdateState(State(7));
  // The 500 ms after the last `current` ended at 10500, so a change would have gone out by now.
  // Nothing does, because states are compared by value and not by pointer.
  EXPECT_TRUE(TakeAt(milliseconds(12000)).empty());
}

// The factor multiplies the shortest interval: 3 times 500 ms is 1500 ms. Zero and negative
// factors are refused, and a factor set before authentication still holds after it.
TEST_F(push_feed, the_throttle_stretches_the_interval) {
  EXPECT_FALSE(feed.SetThrottle(0));
  EXPECT_FALSE(feed.SetThrottle(-3));
  EXPECT_TRUE(feed.SetThrottle(3));
  feed.Authenticate(State(0), t0, 0);
  TakeAt(milliseconds(0));
  feed.UpdateState(State(1));
  EXPECT_EQ(feed.NextDue(), t0 + milliseconds(1500));
  EXPECT_TRUE(TakeAt(milliseconds(1499)).empty());
  EXPECT_EQ(Kinds(TakeAt(milliseconds(1500))), std::vector<std::string>{"current"});
}

TEST_F(push_feed, events_in_order_ahead_of_the_state_after_them) {
  feed.Authenticate(State(0), t0, 0);
  TakeAt(milliseconds(0));
  feed.Event(Event("PrintStarted"));
  feed.UpdateState(State(1));
  feed.Event(Event("PrintCancelling"));
  feed.Event(Event("PrintCancelled"));
  // Events go at once, the state when its 500 ms are up.
  EXPECT_EQ(Kinds(TakeAt(milliseconds(100))),
            (std::vector<std::string>{"PrintStarted", "PrintCancelling", "PrintCancelled"}));
  feed.Event(Event("PrintFailed"));
  // The state changed before PrintFailed came, yet goes after it. A state has no place in the
  // queue of events; it follows those waiting when it is sent.
  EXPECT_EQ(Kinds(TakeAt(milliseconds(600))), (std::vector<std::string>{"PrintFailed", "current"}));
}

// A socket that does not keep up: while it cannot write, a thousand states
// and five events come; when it can, it gets the five events and one
// `current`, the newest.
TEST_F(push_feed, a_slow_socket_gets_every_event_and_only_the_newest_state) {
  feed.Authenticate(State(0), t0, 0);
  TakeAt(milliseconds(0));
  for (int i = 1; i <= 1000; ++i) {
    feed.UpdateState(State(i));
    // Adds an event at 200, 400, 600, 800 and 1000. Events pile up, while each new state replaces
    // the one before, so the backlog grows by five and not by a thousand.
    if (i % 200 == 0) feed.Event(Event("E" + std::to_string(i)));
  }
  const auto batch = TakeAt(milliseconds(60000));
  EXPECT_EQ(Kinds(batch), (std::vector<std::string>{"E200", "E400", "E600", "E800", "E1000", "current"}));
  EXPECT_EQ(json::parse(batch.back())["current"]["state"]["n"], 1000);
  EXPECT_FALSE(feed.overflowed());
}

TEST_F(push_feed, a_socket_too_far_behind_is_given_up) {
  // Here the limit of 10 messages is the one reached, by the eleventh event; 1 << 20 bytes is far
  // off. Once over it, the feed hands out nothing more and has no due time, even for its
  // `history`.
  PushFeed small(FeedLimits{milliseconds(500), milliseconds(10000), 10, 1 << 20});
  small.Authenticate(State(0), t0, 0);
  for (int i = 0; i < 11; ++i) small.Event(Event("E" + std::to_string(i)));
  EXPECT_TRUE(small.overflowed());
  EXPECT_TRUE(small.Take(t0 + milliseconds(60000), 0).empty());
  EXPECT_FALSE(small.NextDue());

  // Now the byte limit decides: one message of some 3000 bytes fits in 4096, two do not, and the
  // limit of 1000 messages is out of reach.
  PushFeed bytes(FeedLimits{milliseconds(500), milliseconds(10000), 1000, 4096});
  bytes.Authenticate(nullptr, t0, 0);
  bytes.Event(EventMessage(PushEvent{"Big", std::string(3000, 'x')}));
  EXPECT_FALSE(bytes.overflowed());
  bytes.Event(EventMessage(PushEvent{"Big", std::string(3000, 'x')}));
  EXPECT_TRUE(bytes.overflowed());
}

TEST_F(push_feed, batches_stop_near_the_size_asked_but_hold_at_least_one) {
  // No state is given, so no `history` goes out and the batches below hold events only.
  feed.Authenticate(nullptr, t0, 0);
  for (int i = 0; i < 5; ++i) feed.Event(EventMessage(PushEvent{"E" + std::to_string(i), std::string(100, 'x')}));
  // The names E0 to E4 are equally long, so this one size holds for all five messages.
  const std::size_t one = MessageText(EventMessage(PushEvent{"E0", std::string(100, 'x')})).size();
  EXPECT_EQ(feed.Take(t0, 0, 2 * one + 1).size(), 2u);
  // A message larger than the size asked must still go, or it would block the queue for good. Two
  // and then one have left, so two of five remain.
  EXPECT_EQ(feed.Take(t0, 0, 1).size(), 1u);
  EXPECT_EQ(feed.queued(), 2u);
  EXPECT_EQ(Kinds(feed.Take(t0, 0)), (std::vector<std::string>{"E3", "E4"}));
}

TEST_F(push_feed, reauth_and_a_second_auth) {
  feed.Authenticate(State(0), t0, 0);
  // Nothing was taken between the two calls, so the second must not add another `history`.
  feed.Authenticate(State(1), t0 + milliseconds(10), 0);
  EXPECT_EQ(Kinds(TakeAt(milliseconds(10))), std::vector<std::string>{"history"}) << "one history only";
  feed.Deauthenticate();
  feed.Send(ReauthRequiredMessage("stale"));
  feed.Event(Event("PrintDone"));
  feed.UpdateState(State(2));
  // At 20 s both intervals are long past, so only the lost session holds the state back. Send()
  // still gets through, and PrintDone is dropped for good.
  EXPECT_EQ(Kinds(TakeAt(milliseconds(20000))), std::vector<std::string>{"reauthRequired"});
  EXPECT_FALSE(feed.authenticated());
  // A new session begins with `history` again, made from the state that arrived while there was
  // none.
  feed.Authenticate(nullptr, t0 + milliseconds(21000), 0);
  const auto again = TakeAt(milliseconds(21000));
  ASSERT_EQ(Kinds(again), std::vector<std::string>{"history"});
  EXPECT_EQ(json::parse(again[0])["history"]["state"]["n"], 2);
}

}  // namespace
}  // namespace jexprint::server
#endif
