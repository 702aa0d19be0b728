// The network side against clients that are slow, silent, greedy or
// pipelining: slow connections hold no one up and are dropped at their
// deadlines, pipelined requests are answered in order, connections over the
// caps are closed at once and logged once per burst, a refused body is never
// read as requests, and a second server is never let onto a port in use.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "hresult_text.h"
#include "raw_http.h"
#include "server_rig.h"

namespace jexprint::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string KeyedGet(const std::string& path, const std::string& key, bool close = false) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Api-Key: " + key + "\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n";
}

std::string UploadHead(const std::string& key, size_t length, bool expectContinue = false) {
  return "POST /api/files/local HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Api-Key: " + key +
         "\r\nContent-Type: multipart/form-data; boundary=" + kTestBoundary + "\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + (expectContinue ? "Expect: 100-continue\r\n" : "") + "\r\n";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A kept-alive connection from `source` that the server has taken: one
// request answered on it, then nothing.
std::unique_ptr<RawConnection> HeldConnection(const ServerRig& rig, const std::string& source) {
  auto connection = std::make_unique<RawConnection>(rig.port(), source);
  if (!connection->connected() || !connection->Send(KeyedGet("/api/version", rig.key()))) return nullptr;
  const std::string answer = connection->Receive(500);
  return StatusOf(answer) == 200 ? std::move(connection) : nullptr;
}

TEST(network_limits, two_hundred_slow_connections_hold_up_no_keyed_request) {
  // The slow ones are kept long enough for the test to see them held while
  // the others are answered.
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start({"--head-timeout", "120"}));
  // From 20 addresses, well inside the cap per address: half send a header
  // byte now and then, half a request line and then nothing.
  const std::string head = "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Api-Key: " + rig.key() + "\r\n";
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawConnection>(rig.port(), "127.0.0." + std::to_string(2 + i % 20)));
    ASSERT_TRUE(slow.back()->connected()) << i;
    ASSERT_TRUE(slow.back()->Send(i % 2 ? std::string("GET /api/version HT") : head.substr(0, 1)));
  }
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    for (size_t at = 1; dripping && at < head.size(); ++at) {
      for (size_t i = 0; i < slow.size(); i += 2) slow[i]->Send(head.substr(at, 1));
      for (int wait = 0; wait < 20 && dripping; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  double slowest = 0;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    const Reply version = rig.Get("/api/version");
    slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
    EXPECT_EQ(version.status, 200) << version.error;
  }
  // Answered while every slow connection is still held: the answers did not
  // wait for the slow ones to be dropped, as they did with a thread each.
  const auto held = std::count_if(slow.begin(), slow.end(), [](const auto& c) { return !c->ClosedByServer(); });
  dripping = false;
  drip.join();
  EXPECT_EQ(held, 200);
  EXPECT_LT(slowest, 4.0) << "the slowest keyed GET took " << slowest << " s";
  std::cout << "[ figures ] 20 keyed GETs beside 200 slow connections, the slowest in " << slowest * 1000 << " ms\n";
}

TEST(network_limits, the_head_has_one_deadline_however_slowly_it_comes) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start({"--head-timeout", "2"}));
  // One byte every half second: each read is quick, the head never ends.
  RawConnection dripping(rig.port());
  RawConnection halfLine(rig.port());
  ASSERT_TRUE(halfLine.Send("GET /api/vers"));
  const std::string head = "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Api-Key: " + rig.key() +
                           "\r\nUser-Agent: " + std::string(200, 'x') + "\r\n\r\n";
  bool closed = false;
  for (size_t at = 0; at < head.size() && !closed; ++at) {
    dripping.Send(head.substr(at, 1));
    closed = dripping.ClosedWithin(500);
  }
  EXPECT_TRUE(closed) << "a head sent a byte at a time was never cut off";
  EXPECT_TRUE(halfLine.ClosedWithin(60000));
  // The server serves on.
  EXPECT_EQ(rig.Get("/api/version").status, 200);
}

TEST(network_limits, twenty_pipelined_requests_in_one_write_are_answered_in_order) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  std::string requests;
  for (int i = 0; i < 20; ++i)
    requests += KeyedGet(i % 5 == 4 ? "/api/version" : "/api/files/local/none-" + std::to_string(i), rig.key(),
                         i == 19);
  RawConnection connection(rig.port());
  ASSERT_TRUE(connection.Send(requests));
  const std::vector<std::string> answers = ResponsesIn(connection.Receive(10000));
  ASSERT_EQ(answers.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    if (i % 5 == 4) {
      EXPECT_EQ(StatusOf(answers[i]), 200);
      EXPECT_NE(BodyOf(answers[i]).find("\"api\""), std::string::npos);
    } else {
      EXPECT_EQ(StatusOf(answers[i]), 404);
      EXPECT_NE(BodyOf(answers[i]).find("'none-" + std::to_string(i) + "'"), std::string::npos) << answers[i];
    }
  }
  // A pipelined upload behind a request answered first gets its own answer,
  // and the connection goes on.
  const std::string body = MultipartBody(kTestBoundary, {{"print", "false", "", ""},
                                                         {"file", JobOfSize(30000), "piped.gcode", ""}});
  RawConnection second(rig.port());
  ASSERT_TRUE(second.Send(KeyedGet("/api/version", rig.key()) + UploadHead(rig.key(), body.size()) + body +
                          KeyedGet("/api/files/local/piped.gcode", rig.key(), true)));
  const std::vector<std::string> three = ResponsesIn(second.Receive(10000));
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(StatusOf(three[0]), 200);
  EXPECT_EQ(StatusOf(three[1]), 201) << three[1];
  EXPECT_EQ(StatusOf(three[2]), 200) << three[2];
}

TEST(network_limits, a_second_server_on_the_same_port_is_refused_with_a_sentence) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  // Its own spool and control socket: only the address is shared.
  ServerRig other({RigPrinter{"plain", "SIM2", {}}});
  Subprocess second;
  ASSERT_TRUE(second.Start(JEXPRINT_PROGRAM,
                           {"serve", "--foreground", "--listen", "127.0.0.1:" + std::to_string(rig.port()), "--spool",
                            other.spoolDir()},
                           other.env(), other.dir().File("second.err")));
  const std::string out = second.ReadAll(60000);
  EXPECT_EQ(second.Wait(60000), kExitBusy) << out;
  EXPECT_TRUE(out.empty()) << "it said it listens: " << out;
  const std::string said = jex::test::ReadTextFile(other.dir().File("second.err"));
  EXPECT_NE(said.find("127.0.0.1:" + std::to_string(rig.port()) + ": the address is already in use"),
            std::string::npos)
      << said;
  // The first server keeps its clients.
  EXPECT_EQ(rig.Get("/api/version").status, 200);
}

TEST(network_limits, a_body_that_stalls_is_dropped_at_its_deadline_and_leaves_nothing) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start({"--body-timeout", "2"}));
  const std::string body = MultipartBody(kTestBoundary, {{"file", JobOfSize(100000), "stalled.gcode", ""}});
  RawConnection upload(rig.port());
  ASSERT_TRUE(upload.Send(UploadHead(rig.key(), body.size()) + body.substr(0, body.size() / 2)));
  RawConnection command(rig.port());
  ASSERT_TRUE(command.Send("POST /api/job HTTP/1.1\r\nHost: x\r\nX-Api-Key: " + rig.key() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"comm"));
  EXPECT_TRUE(upload.ClosedWithin(60000));
  EXPECT_TRUE(command.ClosedWithin(60000));
  for (int i = 0; i < 100 && !rig.SpoolFiles("SIM1").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(rig.SpoolFiles("SIM1").empty()) << json(rig.SpoolFiles("SIM1")).dump();
  EXPECT_EQ(rig.Get("/printers/SIM1").data["job"], nullptr);
}

TEST(network_limits, connections_over_the_caps_are_closed_at_once_and_logged_once_per_burst) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start({"--max-connections", "8", "--max-connections-per-address", "3", "--keep-alive-timeout",
                         "300", "--refusal-burst", "10"}));
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(HeldConnection(rig, "127.0.0.2"));
    ASSERT_TRUE(held.back()) << i;
  }
  // A fourth from that address is closed at once, with no answer...
  RawConnection fourth(rig.port(), "127.0.0.2");
  ASSERT_TRUE(fourth.connected());
  fourth.Send(KeyedGet("/api/version", rig.key()));
  EXPECT_TRUE(fourth.ClosedWithin(30000));
  // ...while another address is served.
  for (int i = 0; i < 3; ++i) {
    held.push_back(HeldConnection(rig, "127.0.0.3"));
    ASSERT_TRUE(held.back()) << i;
  }
  for (int i = 0; i < 2; ++i) {
    held.push_back(HeldConnection(rig, "127.0.0." + std::to_string(4 + i)));
    ASSERT_TRUE(held.back()) << i;
  }
  // Eight are open: a ninth from anywhere is closed, and so is a burst.
  std::vector<std::unique_ptr<RawConnection>> refused;
  for (int i = 0; i < 10; ++i) refused.push_back(std::make_unique<RawConnection>(rig.port(), "127.0.0.9"));
  for (auto& connection : refused) EXPECT_TRUE(connection->ClosedWithin(30000));
  // One line for the first refusal, one that counts the rest of the burst.
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  while (Clock::now() < deadline && rig.ServerLog().find("more network connections") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string log = rig.ServerLog();
  EXPECT_EQ(Count(log, "refused a network connection"), 1u) << log;
  EXPECT_NE(log.find("refused 10 more network connections"), std::string::npos) << log;
  // A slot given back is taken again.
  held.front()->Close();
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) {
    served = HeldConnection(rig, "127.0.0.2") != nullptr;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);
}

TEST(network_limits, a_refused_body_is_never_read_as_further_requests) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  // A body made of requests, behind a head that is refused (a wrong key).
  std::string body;
  for (int i = 0; i < 20; ++i) body += KeyedGet("/api/version", rig.key());
  RawConnection connection(rig.port());
  ASSERT_TRUE(connection.Send(UploadHead("ffffffffffffffffffffffffffffffff", body.size()) + body));
  const std::string answer = connection.Receive(10000);
  EXPECT_EQ(StatusOf(answer), 401) << answer;
  EXPECT_EQ(Count(answer, "HTTP/1.1 "), 1u) << answer;
  const std::string log = rig.ServerLog();
  EXPECT_EQ(Count(log, " 400 "), 0u) << log;
  EXPECT_EQ(Count(log, " 401 from "), 1u) << log;
}

TEST(network_limits, an_upload_that_asks_to_continue_is_told_to_and_then_taken) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  const std::string body = MultipartBody(kTestBoundary, {{"file", JobOfSize(20000), "continued.gcode", ""}});
  RawConnection connection(rig.port());
  ASSERT_TRUE(connection.Send(UploadHead(rig.key(), body.size(), true)));
  EXPECT_EQ(connection.Receive(1000), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(connection.Send(body));
  const std::string answer = connection.Receive(5000);
  EXPECT_EQ(StatusOf(answer), 201) << answer;
  EXPECT_EQ(rig.Delete("/api/files/local/continued.gcode").status, 204);
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
