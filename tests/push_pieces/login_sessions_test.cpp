// Login sessions on a clock the test moves: random ids, the end on logout
// and after the idle time, a bound on how many are held, the push socket's
// {"auth": "name:session"} check, and what the login routes answer.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "push/login_sessions.h"
#include "push/user_records.h"

namespace jexprint::server {
namespace {

using std::chrono::seconds;

// Drives the session store by moving a fake clock by hand, so fifteen minutes of idling take no
// real time. The fixture gives each test a fresh store that holds 8 sessions and ends them after
// 900 idle seconds; tests that need another bound build their own on the same clock. Ids from
// Create are then put through Validate, Touch and End, and through the socket's auth check. The
// last test needs no store and looks only at the JSON records for users and permissions.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  LoginSessions::Clock clock() {
    // The function keeps a pointer to this object and reads `now` at each call, so a later change
    // to `now` reaches a store already built. The FakeClock must therefore stay in place and
    // outlive the stores that use it.
    return [this] { return now; };
  }
};

class login_sessions : public ::testing::Test {
 protected:
  // Declared before `sessions`, because members are built in this order and destroyed in reverse:
  // the store takes its clock from `time` and must not outlast it.
  FakeClock time;
  LoginSessions sessions{SessionLimits{seconds(900), 8}, time.clock()};
};

TEST_F(login_sessions, ids_are_long_random_and_distinct) {
  std::set<std::string> seen;
  std::set<char> digits;
  // The fixture's store would hold only 8 of the 1000 sessions; with room for 2000 none is dropped
  // and LiveCount can be checked exactly.
  LoginSessions many(SessionLimits{seconds(900), 2000}, time.clock());
  for (int i = 0; i < 1000; ++i) {
    const std::string id = many.Create(kApiUserName);
    ASSERT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << "a session id came twice";
    digits.insert(id.begin(), id.end());
  }
  EXPECT_EQ(digits.size(), 16u) << "every hex digit turns up in 64000 random ones";
  EXPECT_EQ(many.LiveCount(), 1000u);
}

TEST_F(login_sessions, a_session_belongs_to_its_user) {
  const std::string id = sessions.Create(kApiUserName);
  EXPECT_TRUE(sessions.Validate(kApiUserName, id));
  EXPECT_FALSE(sessions.Validate("someone", id));
  // An id one character short must fail, so a matching beginning is not enough.
  EXPECT_FALSE(sessions.Validate(kApiUserName, id.substr(0, 63)));
  EXPECT_FALSE(sessions.Validate(kApiUserName, ""));
  EXPECT_FALSE(sessions.Validate(kApiUserName, std::string(64, '0')));
  // Validate says only yes or no, while Touch also tells why a session is not live. An id that was
  // never handed out is Unknown, not Expired.
  EXPECT_EQ(sessions.Touch(std::string(64, '0')), SessionStatus::Unknown);
}

TEST_F(login_sessions, an_idle_session_ends_and_a_used_one_stays) {
  const std::string idle = sessions.Create(kApiUserName);
  const std::string used = sessions.Create(kApiUserName);
  for (int minute = 1; minute <= 60; ++minute) {
    // Sixty steps make 3600 seconds, four times the idle limit. The touched session is never idle
    // for more than 60 seconds and lives on; the other one is not used at all and runs out.
    time.now += seconds(60);
    EXPECT_EQ(sessions.Touch(used), SessionStatus::Live) << "minute " << minute;
  }
  EXPECT_EQ(sessions.Touch(idle), SessionStatus::Expired);
  EXPECT_FALSE(sessions.Validate(kApiUserName, idle));

  // The idle time is counted from the last use, to the second.
  const std::string fresh = sessions.Create(kApiUserName);
  // Validate counts as a use too: without that the session would be 1798 seconds idle at the Touch
  // below and gone. The limit itself is already too late: 899 idle seconds are Live, 900 are
  // Expired.
  time.now += seconds(899);
  EXPECT_TRUE(sessions.Validate(kApiUserName, fresh));
  time.now += seconds(899);
  EXPECT_EQ(sessions.Touch(fresh), SessionStatus::Live);
  time.now += seconds(900);
  EXPECT_EQ(sessions.Touch(fresh), SessionStatus::Expired);
}

TEST_F(login_sessions, logout_ends_it_once) {
  const std::string id = sessions.Create(kApiUserName);
  EXPECT_TRUE(sessions.End(id));
  // A second logout finds nothing to end and says so. The store still remembers the reason, since
  // Touch answers LoggedOut, but such a session no longer counts as live.
  EXPECT_FALSE(sessions.End(id));
  EXPECT_FALSE(sessions.Validate(kApiUserName, id));
  EXPECT_EQ(sessions.Touch(id), SessionStatus::LoggedOut);
  EXPECT_EQ(sessions.LiveCount(), 0u);
}

// A client that logs in without end cannot fill the memory: the one used
// longest ago goes first.
TEST_F(login_sessions, the_store_is_bounded_and_drops_the_least_recently_used) {
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    ids.push_back(sessions.Create(kApiUserName));
    // Each session gets its own second, so that the order of last use is clear and does not hang
    // on how ties are broken.
    time.now += seconds(1);
  }
  EXPECT_TRUE(sessions.Validate(kApiUserName, ids[0]));  // used again: now the newest
  time.now += seconds(1);
  for (int i = 0; i < 100; ++i) sessions.Create(kApiUserName);
  EXPECT_EQ(sessions.LiveCount(), 8u);
  // Gone; so many went since that the store need not remember why.
  for (const auto& id : ids) {
    // Only "not Live" is asked for here, because the reason may be forgotten after 100 further
    // sessions. The small store below loses just one and can check the exact status.
    EXPECT_NE(sessions.Touch(id), SessionStatus::Live);
    EXPECT_FALSE(sessions.Validate(kApiUserName, id));
  }

  LoginSessions small(SessionLimits{seconds(900), 3}, time.clock());
  std::vector<std::string> three;
  for (int i = 0; i < 3; ++i) {
    three.push_back(small.Create(kApiUserName));
    time.now += seconds(1);
  }
  EXPECT_EQ(small.Touch(three[0]), SessionStatus::Live);
  time.now += seconds(1);
  // The three were last used at seconds 3, 1 and 2, so the fourth session pushes out the second
  // one. It reads as Expired although it idled for only 3 of its 900 seconds.
  small.Create(kApiUserName);
  EXPECT_EQ(small.Touch(three[0]), SessionStatus::Live);
  EXPECT_EQ(small.Touch(three[1]), SessionStatus::Expired);
  EXPECT_EQ(small.Touch(three[2]), SessionStatus::Live);
}

TEST_F(login_sessions, many_threads_at_once) {
  // No clock is passed, so the store uses its default one; the fake clock is not needed, as no
  // time has to pass here.
  LoginSessions shared(SessionLimits{seconds(900), 64});
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const std::string id = shared.Create(kApiUserName);
        // Others may push it out, but never make it someone else's.
        if (shared.Validate("other", id)) ++refused;
        // The result is not checked: eight threads share 64 places, so another thread may already
        // have pushed this session out.
        shared.Touch(id);
        if (i % 3 == 0) shared.End(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_LE(shared.LiveCount(), 64u);
}

struct AuthCase {
  const char* what;
  nlohmann::json message;
  SocketAuthResult result;
};

// The results separate form from content. A message without exactly one "name:session" string
// under "auth" is Malformed; one of the right form whose name or session does not hold is Refused,
// even with nothing after the colon.
TEST_F(login_sessions, the_socket_auth_message) {
  const std::string id = sessions.Create(kApiUserName);
  const std::string good = std::string(kApiUserName) + ":" + id;
  const std::vector<AuthCase> cases = {
      {"name and live session", {{"auth", good}}, SocketAuthResult::Accepted},
      {"another user's name", {{"auth", "admin:" + id}}, SocketAuthResult::Refused},
      {"an unknown session", {{"auth", std::string(kApiUserName) + ":" + std::string(64, 'a')}},
       SocketAuthResult::Refused},
      {"no session", {{"auth", std::string(kApiUserName) + ":"}}, SocketAuthResult::Refused},
      {"no colon", {{"auth", id}}, SocketAuthResult::Malformed},
      {"two colons", {{"auth", good + ":x"}}, SocketAuthResult::Malformed},
      {"not a string", {{"auth", 12}}, SocketAuthResult::Malformed},
      {"another kind of message", {{"throttle", 2}}, SocketAuthResult::Malformed},
      {"not an object", nlohmann::json::array({"auth", good}), SocketAuthResult::Malformed},
  };
  for (const auto& c : cases) {
    const SocketAuth auth = CheckSocketAuth(c.message, sessions);
    EXPECT_EQ(auth.result, c.result) << c.what;
    if (c.result == SocketAuthResult::Accepted) {
      EXPECT_EQ(auth.user, kApiUserName);
      EXPECT_EQ(auth.session, id);
    }
  }
  // The message accepted above is sent again after the logout. It is still well formed, so the
  // answer has to change to Refused and not to Malformed.
  sessions.End(id);
  EXPECT_EQ(CheckSocketAuth({{"auth", good}}, sessions).result, SocketAuthResult::Refused);
}

TEST(user_records, login_and_current_user_as_clients_read_them) {
  const auto login = LoginJson(kApiUserName, "0123abcd");
  EXPECT_EQ(login["name"], kApiUserName);
  EXPECT_EQ(login["session"], "0123abcd");
  EXPECT_EQ(login["active"], true);
  EXPECT_EQ(login["admin"], true);  // what clients before OctoPrint 1.4 read
  EXPECT_EQ(login["groups"], nlohmann::json::array({"admins", "users"}));
  EXPECT_TRUE(login["apikey"].is_null()) << "the key is never echoed";

  const auto current = CurrentUserJson(kApiUserName);
  EXPECT_EQ(current["name"], kApiUserName);
  // Every permission of the records, each once; clients check these keys.
  std::set<std::string> keys;
  // The insert reports false for a key already in the set, so a permission listed twice fails
  // here.
  for (const auto& key : current["permissions"]) EXPECT_TRUE(keys.insert(key.get<std::string>()).second) << key;
  const auto records = PermissionRecordsJson();
  ASSERT_EQ(records.size(), keys.size());
  for (const auto& record : records) {
    EXPECT_TRUE(keys.count(record["key"].get<std::string>())) << record;
    EXPECT_EQ(record["needs"]["role"].size(), 1u) << record;
  }
  for (const char* needed : {"STATUS", "CONNECTION", "CONTROL", "PRINT", "FILES_LIST", "FILES_UPLOAD",
                             "FILES_DOWNLOAD", "FILES_DELETE", "FILES_SELECT", "SETTINGS_READ", "SETTINGS"})
    EXPECT_TRUE(keys.count(needed)) << needed;
  // The login's needs name every permission's role.
  EXPECT_EQ(login["needs"]["role"].size(), records.size());

  const auto guest = AnonymousUserJson();
  EXPECT_TRUE(guest["name"].is_null());
  EXPECT_TRUE(guest["permissions"].empty());
}

}  // namespace
}  // namespace jexprint::server
#endif
