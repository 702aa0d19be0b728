// What a careless or hostile client may send: the wrong key, a job over the
// size limit, names with folders and control characters, a multipart body
// cut short, broken JSON and headers, a client that goes away mid-upload, and
// a flood of status requests during an upload. Every refusal is JSON, and
// nothing is left in the spool.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "curl_reply.h"
#include "raw_http.h"
#include "url_text.h"
#include "server_rig.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

// The ASSERT leaves this helper only, and the caller goes on. It guards the lookup below it,
// because looking up a key in JSON that is not an object throws.
void ExpectJsonError(const Reply& reply, int status) {
  EXPECT_EQ(reply.status, status) << reply.body;
  ASSERT_TRUE(reply.data.is_object()) << reply.body;
  EXPECT_TRUE(reply.data["error"].is_string()) << reply.body;
}

// For answers read from a bare socket, where status and body still have to be cut out of the text.
// Parsing with exceptions off turns broken JSON into a value that is no object, so it fails the
// ASSERT and does not throw.
void ExpectRawJsonError(const std::string& response, int status) {
  EXPECT_EQ(StatusOf(response), status) << response;
  const json body = json::parse(BodyOf(response), nullptr, false);
  ASSERT_TRUE(body.is_object()) << response;
  EXPECT_TRUE(body["error"].is_string()) << response;
}

// Builds one file part with its closing boundary. The file name goes in unescaped, so it must hold
// no quote or line break.
std::string MultipartBody(const std::string& boundary, const std::string& fileName, const std::string& content) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

// Gives the headers alone. The length is whatever the caller announces, so a case can promise more
// bytes than it sends.
std::string UploadRequest(const std::string& key, const std::string& boundary, size_t length) {
  return "POST /api/files/local HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Api-Key: " + key +
         "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// One server with one simulated printer serves all cases through the static rig, so what a case
// leaves behind would reach the next one. That is why TearDown checks the spool after each.
class hostile_input : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig_ = new ServerRig({RigPrinter{"plus", "SIM1", [](jex::sim::Settings& s) { s.replyDelayMs = 100; }}});
    // The cases choose their sizes around this limit: 300 KiB is over it, while 200 KiB and the
    // 250000-byte job fit with their multipart framing.
    ASSERT_TRUE(rig_->Start({"--max-upload", "256K"}));
    rig_->WaitUntilReady("SIM1");
  }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  void TearDown() override {
    // Each case leaves the spool as it found it: empty.
    for (int i = 0; i < 100 && !rig_->SpoolFiles("SIM1").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The server may still be removing files when a case ends, so the loop above gives it up to
    // 100 times 100 ms, ten seconds, before this counts as a failure.
    EXPECT_TRUE(rig_->SpoolFiles("SIM1").empty()) << json(rig_->SpoolFiles("SIM1")).dump();
  }
  static ServerRig* rig_;
};
ServerRig* hostile_input::rig_ = nullptr;

TEST_F(hostile_input, every_api_path_wants_the_key_also_from_loopback_and_the_page_does_not) {
  const std::string wrong = "ffffffffffffffffffffffffffffffff";
  for (const char* path : {"/api/version", "/api/job", "/api/printer", "/api/files", "/printers", "/printers/SIM1",
                           "/printers/SIM1/api/job", "/printers/SIM1/capabilities", "/api/nothing-here"}) {
    SCOPED_TRACE(path);
    ExpectJsonError(rig_->Get(path, ""), 401);
    ExpectJsonError(rig_->Get(path, wrong), 401);
    ExpectJsonError(rig_->Get(path, rig_->key().substr(0, 31)), 401);
  }
  ExpectJsonError(rig_->PostJson("/api/job", R"({"command": "cancel"})", wrong), 401);
  ExpectJsonError(rig_->PostJson("/api/job", R"({"command": "cancel"})", ""), 401);
  // A refused upload is refused before its body is read.
  const Reply upload = rig_->PostForm("/api/files/local", {{"file", "G28\n", "x.gcode", ""}}, wrong);
  ASSERT_NE(upload.status, 0) << upload.error;
  EXPECT_EQ(upload.status, 401);
  const Reply page = rig_->Get("/", "");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>"), std::string::npos);
  EXPECT_EQ(page.headers.at("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(rig_->Get("/app.js", "").status, 200);
  EXPECT_EQ(rig_->Get("/api/version").status, 200);
}

TEST_F(hostile_input, an_upload_over_the_limit_is_refused_with_413_announced_or_chunked) {
  const std::string big(300 * 1024, 'G');
  // With Content-Length: refused from the header alone.
  ExpectJsonError(rig_->Upload("", "big.gcode", big, {{"print", "false"}}), 413);
  // Chunked, the size shows only as it arrives.
  jex::test::WriteTextFile(rig_->dir().File("big.gcode"), big);
  const CurlReply chunked = CurlForReply({"-H", "X-Api-Key: " + rig_->key(), "-H", "Transfer-Encoding: chunked", "-F",
                                          "file=@" + rig_->dir().File("big.gcode"), rig_->url() + "/api/files/local"});
  EXPECT_EQ(chunked.status, 413) << chunked.body;
  // Just under the limit is fine (and removed again).
  const Reply fits = rig_->Upload("", "fits.gcode", std::string(200 * 1024, 'G'), {{"print", "false"}});
  EXPECT_EQ(fits.status, 201) << fits.body;
  EXPECT_EQ(rig_->Delete("/api/files/local/fits.gcode").status, 204);
}

TEST_F(hostile_input, an_upload_with_the_wrong_key_or_too_large_is_refused_before_its_body_is_read) {
  // Only the headers are sent, with "Expect: 100-continue" as curl sends them
  // for a large file: the refusal comes without one byte of the body.
  struct Case {
    std::string key;
    // Only announced in the header. No body of this length is ever sent.
    size_t length;
    int status;
  };
  // Each row has one fault: the first a wrong key with a small size, the second the right key with
  // 2097152 bytes announced. So the status tells which check refused it.
  for (const Case& c : {Case{"ffffffffffffffffffffffffffffffff", 2000, 401}, Case{rig_->key(), 2u << 20, 413}}) {
    RawConnection connection(rig_->port());
    ASSERT_TRUE(connection.Send("POST /api/files/local HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Api-Key: " + c.key +
                                "\r\nExpect: 100-continue\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                "Content-Length: " + std::to_string(c.length) + "\r\n\r\n"));
    std::string response = connection.Receive(2000);
    // The interim answer the library gives first.
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    // Removes the interim answer only where it stands at the very start. Left in place, its 100
    // would be taken for the status of the refusal.
    if (response.rfind(interim, 0) == 0) response.erase(0, interim.size());
    ExpectRawJsonError(response, c.status);
  }
}

TEST_F(hostile_input, names_lose_folders_dots_and_control_characters) {
  struct Case {
    std::string sent;
    std::string stored;
  };
  const Case cases[] = {
      {"../../escape.gcode", "escape.gcode"},
      {"..\\..\\windows.gcode", "windows.gcode"},
      {"/etc/passwd", "passwd"},
      {"tab\there\x01.gcode", "tab_here_.gcode"},
      {"....gcode", "_gcode"},
      {"..", "job.gcode"},
      {".hidden.gcode", "_hidden.gcode"},
      {"caf\xc3\xa9 \xff.gcode", "caf\xc3\xa9 _.gcode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    const Reply reply = rig_->Upload("", c.sent, "G28\n", {{"print", "false"}});
    ASSERT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(reply.data["files"]["local"]["name"], c.stored);
    const auto located = reply.headers.find("Location");
    ASSERT_NE(located, reply.headers.end());
    EXPECT_EQ(located->second.find("/api/files/local/"), rig_->url().size());
    // Every byte the upload wrote is inside the printer's spool folder.
    for (const auto& file : rig_->SpoolFiles("SIM1")) {
      EXPECT_EQ(file.find(".."), std::string::npos) << file;
      EXPECT_TRUE(fs::path(file).filename() == "job.gcode" || fs::path(file).filename() == "job.json") << file;
    }
    EXPECT_EQ(rig_->Delete("/api/files/local/" + server::EncodePathSegment(c.stored)).status, 204);
  }
  EXPECT_FALSE(fs::exists(rig_->dir().File("escape.gcode")));
  EXPECT_FALSE(fs::exists(rig_->stateDir() + "/escape.gcode"));
  // A file part without a file name is not a job.
  const Reply nameless = rig_->PostForm("/api/files/local", {{"print", "false", "", ""}}, rig_->key());
  ASSERT_NE(nameless.status, 0) << nameless.error;
  EXPECT_EQ(nameless.status, 400) << nameless.body;
}

TEST_F(hostile_input, a_multipart_body_cut_short_or_without_its_end_is_400_and_leaves_nothing) {
  const std::string boundary = "XyZ123boundary";
  const std::string body = MultipartBody(boundary, "cut.gcode", JobOfSize(20000));
  // The whole announced length arrives, but the closing boundary is missing.
  {
    // The closing boundary with its dashes and line breaks is 22 bytes long, so cutting 40 removes
    // it and the last 18 bytes of the job.
    const std::string truncated = body.substr(0, body.size() - 40);
    RawConnection connection(rig_->port());
    ASSERT_TRUE(connection.connected());
    // Announces the cut length, so the server gets every byte it was promised and must notice the
    // missing end by itself, without waiting for more.
    ASSERT_TRUE(connection.Send(UploadRequest(rig_->key(), boundary, truncated.size()) + truncated));
    ExpectRawJsonError(connection.Receive(2000), 400);
  }
  // No boundary in the Content-Type.
  {
    RawConnection connection(rig_->port());
    // The body is complete and correct. The header just does not say which boundary divides it.
    ASSERT_TRUE(connection.Send("POST /api/files/local HTTP/1.1\r\nHost: x\r\nX-Api-Key: " + rig_->key() +
                                "\r\nContent-Type: multipart/form-data\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
    ExpectRawJsonError(connection.Receive(2000), 400);
  }
  // Not multipart at all.
  ExpectJsonError(rig_->PostJson("/api/files/local", "{}"), 400);
}

TEST_F(hostile_input, a_client_that_goes_away_mid_upload_leaves_nothing_behind) {
  const std::string boundary = "gone-boundary";
  const std::string body = MultipartBody(boundary, "gone.gcode", JobOfSize(200000));
  RawConnection connection(rig_->port());
  // Announces the whole body but sends half, so the server is still waiting for the rest when the
  // connection closes.
  ASSERT_TRUE(connection.Send(UploadRequest(rig_->key(), boundary, body.size()) + body.substr(0, body.size() / 2)));
  // The server has begun to write the job into the spool...
  for (int i = 0; i < 100 && rig_->SpoolFiles("SIM1").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Makes sure there is something to remove. If nothing had been written yet, the empty spool in
  // TearDown would prove nothing.
  EXPECT_FALSE(rig_->SpoolFiles("SIM1").empty());
  // ...and removes it when the client is gone (TearDown checks).
  connection.Close();
}

TEST_F(hostile_input, broken_json_headers_and_oversized_commands_are_400_or_413_in_json) {
  // The rows go from form to meaning: an object that is not closed, valid JSON that is no object,
  // a command that is no string, and a command nobody knows.
  ExpectJsonError(rig_->PostJson("/api/job", "{\"command\": \"cancel\""), 400);
  ExpectJsonError(rig_->PostJson("/api/job", "[\"cancel\"]"), 400);
  ExpectJsonError(rig_->PostJson("/api/job", R"({"command": 7})"), 400);
  ExpectJsonError(rig_->PostJson("/api/job", R"({"command": "explode"})"), 400);
  // 70000 bytes are well below the upload limit, so the 413 shows that commands have a smaller
  // limit of their own.
  ExpectJsonError(rig_->PostJson("/api/job", "{\"command\": \"" + std::string(70000, 'x') + "\"}"), 413);
  ExpectJsonError(rig_->PostJson("/api/connection", "not json"), 400);
  EXPECT_EQ(rig_->Get("/printers/SIM1").data["job"], nullptr) << "a refused command changed nothing";
  // A line that is no request, a header without a colon, and a path of 9000 characters. They fail
  // at different points of reading a request, so any 4xx status will do as long as the body is a
  // JSON object.
  for (const std::string& request : {std::string("GARBAGE\r\n\r\n"), std::string("GET /api/job HTTP/1.1\r\nNo colon here\r\n\r\n"),
                                     "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"}) {
    RawConnection connection(rig_->port());
    ASSERT_TRUE(connection.Send(request));
    const std::string response = connection.Receive(2000);
    EXPECT_GE(StatusOf(response), 400) << response.substr(0, 200);
    EXPECT_LT(StatusOf(response), 500) << response.substr(0, 200);
    EXPECT_TRUE(json::parse(BodyOf(response), nullptr, false).is_object()) << response.substr(0, 300);
  }
}

TEST_F(hostile_input, two_hundred_status_requests_at_once_during_an_upload_are_all_answered_by_bounded_threads) {
  ASSERT_EQ(rig_->Upload("", "flood.gcode", JobOfSize(250000), {{"print", "true"}}).status, 201);
  rig_->WaitForPrinter("SIM1", [](const json& p) { return JobStage(p) == "sending"; });
  constexpr int kClients = 200;
  std::atomic<int> answered{0};
  std::atomic<int> sending{0};
  std::atomic<int> mostThreads{0};
  std::atomic<bool> flooding{true};
  std::thread watcher([&] {
    while (flooding) {
      const int threads = ThreadCount(rig_->serverPid());
      if (threads > mostThreads) mostThreads = threads;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Every client is ready before the first one connects.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      ++ready;
      while (!go) std::this_thread::yield();
      const Reply result = rig_->Get("/api/job");
      if (result.status == 200) {
        ++answered;
        if (result.data["jexserial"]["job"].is_object() && result.data["jexserial"]["job"]["stage"] == "sending")
          ++sending;
      }
    });
  }
  while (ready < kClients) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (auto& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  flooding = false;
  watcher.join();
  EXPECT_EQ(answered, kClients);
  EXPECT_GT(sending, 0);
  // 16 request threads, the printer's worker and upload threads, the
  // accepting and the signal-waiting threads: the flood adds none.
  EXPECT_LE(mostThreads, 24) << "threads of the server during the flood";
  std::cout << "[ figures ] " << kClients << " concurrent status requests during an upload answered in " << seconds
            << " s; server threads at most " << mostThreads << "\n";
  // The upload was not disturbed.
  const json job = rig_->WaitForJobEnd("SIM1");
  EXPECT_EQ(job["outcome"], "completed") << job.dump(2);
  EXPECT_TRUE(rig_->sim(0).lastUpload().ok());
  // The ended job stays in the history until it is removed.
  EXPECT_EQ(rig_->Delete("/api/files/local/flood.gcode").status, 204);
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
