#pragma once
// Login sessions: what `POST /api/login` hands to a client that carries the
// API key, so that its push socket, which carries no key, can authenticate
// with {"auth": "name:session"}. The routes create and end sessions (the
// caller decides that a request may have one: only requests that carry the
// key); the push socket checks them and keeps the one it uses alive.
//
// A session id is 32 bytes from the kernel's random source as 64 hex digits,
// as OctoPrint's are. A session ends on logout, or once it has not been used
// for the idle time (OctoPrint's default: 15 minutes). The store holds at most
// `most` sessions; a new one beyond that pushes out the one used longest ago,
// so that a client that logs in without end cannot fill the memory. The clock
// is injected, so tests move time themselves. Safe to call from any thread.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace jexprint::server {

enum class SessionStatus {
  Live,       // valid; it counts as used now
  LoggedOut,  // ended by logout
  Expired,    // idle for too long, or pushed out by newer sessions
  Unknown,    // never handed out (or ended too long ago to remember)
};

struct SessionLimits {
  std::chrono::seconds idle{15 * 60};
  std::size_t most = 256;
};

class LoginSessions {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  LoginSessions() : LoginSessions(SessionLimits{}) {}
  explicit LoginSessions(SessionLimits limits, Clock clock = [] { return std::chrono::steady_clock::now(); });

  // A new session for `user`; empty when the kernel gives no random bytes.
  std::string Create(const std::string& user);
  // Whether `session` is live and is `user`'s; a live one counts as used.
  bool Validate(std::string_view user, std::string_view session);
  // The session's state; a live one counts as used. The push socket calls
  // it now and then for the session it authenticated with, which keeps the
  // session alive while the socket is open and tells the socket when it ended.
  SessionStatus Touch(std::string_view session);
  // Logout; false when the session was not live.
  bool End(std::string_view session);
  std::size_t LiveCount();

 private:
  struct Entry {
    std::string user;
    std::chrono::steady_clock::time_point used;
  };
  void ExpireLocked(std::chrono::steady_clock::time_point now);
  void RememberEnded(const std::string& session, SessionStatus why);

  SessionLimits limits_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> live_;
  // Why recent sessions ended, for the socket's reauthRequired reason;
  // bounded like the live ones.
  std::map<std::string, SessionStatus, std::less<>> ended_;
  std::deque<std::string> endedOrder_;
};

// The push socket's authentication message, {"auth": "name:session"}.
enum class SocketAuthResult {
  Accepted,   // the session is live and the name is its user's
  Malformed,  // not "name:session" (OctoPrint ignores it)
  Refused,    // a well-formed pair that names no live session (OctoPrint answers reauthRequired "stale")
};
struct SocketAuth {
  SocketAuthResult result = SocketAuthResult::Malformed;
  std::string user;
  std::string session;
};
// `message` is one message the client sent, parsed; it need not be an auth
// message (then: Malformed, and the caller looks for its other kinds).
SocketAuth CheckSocketAuth(const nlohmann::json& message, LoginSessions& sessions);

}  // namespace jexprint::server
