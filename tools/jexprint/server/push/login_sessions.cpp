/*
 * Keeps login sessions in memory and answers whether one is still good. `live_` holds the valid
 * ones with their user and last use, while `ended_` and `endedOrder_` together remember why recent
 * ones ended. No timer runs: every public call takes `mutex_` and first sweeps out idle sessions,
 * so a session expires at the next call after its time. The private helpers expect that lock to be
 * held already. CheckSocketAuth turns a client's message into one Validate call.
 */
#include "push/login_sessions.h"

#include <algorithm>

#include "push/secure_random.h"

namespace jexprint::server {

namespace {

constexpr std::size_t kSessionBytes = 32;

}  // namespace

LoginSessions::LoginSessions(SessionLimits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {
  // At least one, or the eviction loop in Create would look for the oldest entry of an empty map.
  limits_.most = std::max<std::size_t>(limits_.most, 1);
}

void LoginSessions::RememberEnded(const std::string& session, SessionStatus why) {
  // Only an id not yet in `ended_` joins the queue, so map and queue hold the same ids and
  // dropping the front of one matches the other.
  if (ended_.insert_or_assign(session, why).second) endedOrder_.push_back(session);
  while (endedOrder_.size() > limits_.most) {
    ended_.erase(endedOrder_.front());
    endedOrder_.pop_front();
  }
}

void LoginSessions::ExpireLocked(std::chrono::steady_clock::time_point now) {
  for (auto it = live_.begin(); it != live_.end();) {
    if (now - it->second.used >= limits_.idle) {
      // Recorded before the erase, which destroys the key that `it->first` refers to.
      RememberEnded(it->first, SessionStatus::Expired);
      it = live_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string LoginSessions::Create(const std::string& user) {
  const auto id = RandomHex(kSessionBytes);
  if (!id) return {};
  std::lock_guard<std::mutex> hold(mutex_);
  const auto now = clock_();
  ExpireLocked(now);
  // Idle sessions are already gone here, so a live one is pushed out only when the store is truly
  // full: with `most` at 256, 255 stay and the new one makes 256.
  while (live_.size() >= limits_.most) {
    const auto oldest = std::min_element(live_.begin(), live_.end(),
                                         [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    RememberEnded(oldest->first, SessionStatus::Expired);
    live_.erase(oldest);
  }
  live_[*id] = Entry{user, now};
  return *id;
}

bool LoginSessions::Validate(std::string_view user, std::string_view session) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto now = clock_();
  ExpireLocked(now);
  const auto it = live_.find(session);
  // A wrong name does not refresh the session.
  if (it == live_.end() || it->second.user != user) return false;
  it->second.used = now;
  return true;
}

SessionStatus LoginSessions::Touch(std::string_view session) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto now = clock_();
  ExpireLocked(now);
  if (const auto it = live_.find(session); it != live_.end()) {
    it->second.used = now;
    return SessionStatus::Live;
  }
  const auto ended = ended_.find(session);
  return ended == ended_.end() ? SessionStatus::Unknown : ended->second;
}

bool LoginSessions::End(std::string_view session) {
  std::lock_guard<std::mutex> hold(mutex_);
  ExpireLocked(clock_());
  const auto it = live_.find(session);
  if (it == live_.end()) return false;
  RememberEnded(it->first, SessionStatus::LoggedOut);
  live_.erase(it);
  return true;
}

std::size_t LoginSessions::LiveCount() {
  std::lock_guard<std::mutex> hold(mutex_);
  ExpireLocked(clock_());
  return live_.size();
}

SocketAuth CheckSocketAuth(const nlohmann::json& message, LoginSessions& sessions) {
  SocketAuth auth;
  if (!message.is_object()) return auth;
  const auto it = message.find("auth");
  if (it == message.end() || !it->is_string()) return auth;
  const std::string& text = it->get_ref<const std::string&>();
  // Exactly one ':' between two parts, as OctoPrint splits it.
  const auto colon = text.find(':');
  // "ann:12" passes; "ann" and "ann:1:2" stay Malformed.
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return auth;
  auth.user = text.substr(0, colon);
  auth.session = text.substr(colon + 1);
  auth.result = sessions.Validate(auth.user, auth.session) ? SocketAuthResult::Accepted : SocketAuthResult::Refused;
  return auth;
}

}  // namespace jexprint::server
