// `jexprint serve --simulate`: virtual printers started with the server, so
// that it can be tried without hardware, in the foreground and in the
// background; nothing of theirs is written outside a private temporary folder,
// which goes when the server stops.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "server_rig.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

// The entries of a folder, by name.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct SimulateRig {
  jex::test::TempDir dir;
  std::map<std::string, std::string> env;
  SimulateRig() {
    fs::create_directories(dir.File("tmp"));
    // No device tree: the registered printers are not what is served, and
    // nothing is written where the registered ones would be.
    env = {{"JEX_STATE_DIR", dir.File("state")}, {"JEX_RUNTIME_DIR", dir.File("run")},
           {"JEX_DEVICE_TREE", dir.File("system-tree")}, {"JEX_SYSTEM_DIR", dir.File("system")},
           {"TMPDIR", dir.File("tmp")}};
  }
  std::string Key() const {
    std::string key = jex::test::ReadTextFile(dir.File("state/api-key"));
    while (!key.empty() && key.back() == '\n') key.pop_back();
    return key;
  }
};

server::HttpResult Ask(int port, const std::string& key, const std::string& method, const std::string& target,
                       const std::string& body = "", const std::string& type = "") {
  server::HttpExchange exchange;
  exchange.method = method;
  exchange.target = target;
  exchange.headers.emplace_back("X-Api-Key", key);
  if (!type.empty()) exchange.headers.emplace_back("Content-Type", type);
  exchange.body = body;
  return server::Exchange(server::HttpTarget::Network("127.0.0.1", port), exchange);
}

int PortOf(const std::string& url) { return std::atoi(url.c_str() + url.rfind(':') + 1); }

TEST(serve_simulate, virtual_printers_are_served_and_printed_on_and_leave_nothing_behind) {
  SimulateRig rig;
  Subprocess server;
  ASSERT_TRUE(server.Start(JEXPRINT_PROGRAM,
                           {"serve", "--foreground", "--listen", "127.0.0.1:0", "--probe-seconds", "2", "--simulate",
                            "plain,encoding,plain"},
                           rig.env, rig.dir.File("server.log")));
  std::string url;
  ASSERT_TRUE(server.ReadLine(url, 60000)) << jex::test::ReadTextFile(rig.dir.File("server.log"));
  const int port = PortOf(url);
  const std::string key = rig.Key();
  // The models' printers under their families' names.
  const server::HttpResult listing = Ask(port, key, "GET", "/printers");
  ASSERT_EQ(listing.status, 200) << listing.error;
  std::vector<std::string> ids;
  const json listed = json::parse(listing.body);
  for (const auto& printer : listed["printers"]) ids.push_back(printer["id"]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"encoding", "plain", "plain2"})) << listing.body;
  // Their folder is private, in the temporary folder.
  const auto temporary = Entries(rig.dir.File("tmp"));
  ASSERT_EQ(temporary.size(), 1u) << json(temporary).dump();
  EXPECT_EQ(temporary[0].rfind("jexprint-serve-sim-", 0), 0u);
  struct stat info {};
  ASSERT_EQ(stat(rig.dir.File("tmp/" + temporary[0]).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // An encrypted job printed on the virtual printer of an encrypting model.
  json printer = json::object();
  for (int i = 0; i < 600; ++i) {
    printer = json::parse(Ask(port, key, "GET", "/printers/encoding").body, nullptr, false);
    if (printer.is_object() && printer["connection"]["state"] == "operational") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(printer["connection"]["state"], "operational") << printer.dump(2);
  const std::string body = MultipartBody(kTestBoundary, {{"print", "true", "", ""},
                                                         {"file", JobOfSize(30000), "part.gcode", "text/plain"}});
  const server::HttpResult upload = Ask(port, key, "POST", "/printers/encoding/api/files/local", body,
                                        std::string("multipart/form-data; boundary=") + kTestBoundary);
  ASSERT_EQ(upload.status, 201) << upload.body;
  for (int i = 0; i < 1200; ++i) {
    printer = json::parse(Ask(port, key, "GET", "/printers/encoding").body, nullptr, false);
    if (printer.is_object() && printer["job"].is_object() && printer["job"]["stage"] == "ended") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(printer["job"]["outcome"], "completed") << printer.dump(2);

  EXPECT_EQ(server.Stop(SIGTERM, 60000), 0);
  // The virtual printers' folder is gone; nothing was written where the
  // registered printers live; the server kept only its own state.
  EXPECT_TRUE(Entries(rig.dir.File("tmp")).empty()) << json(Entries(rig.dir.File("tmp"))).dump();
  EXPECT_FALSE(fs::exists(rig.dir.File("system-tree")));
  EXPECT_FALSE(fs::exists(rig.dir.File("system")));
  EXPECT_EQ(Entries(rig.dir.File("state")), (std::vector<std::string>{"api-key", "spool"}));
}

TEST(serve_simulate, the_background_server_starts_its_virtual_printers_too) {
  SimulateRig rig;
  const ProgramResult start =
      RunProgram(JEXPRINT_PROGRAM, {"serve", "--listen", "127.0.0.1:0", "--simulate", "plain"}, rig.env, 90000);
  ASSERT_EQ(start.code, 0) << start.out;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(start.out, found, std::regex(R"(process (\d+))"))) << start.out;
  const pid_t pid = std::stoi(found[1]);
  const std::string url = start.out.substr(0, start.out.find('\n'));
  const server::HttpResult listing = Ask(PortOf(url), rig.Key(), "GET", "/printers");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(json::parse(listing.body, nullptr, false)["printers"][0]["id"], "plain") << listing.body;
  EXPECT_EQ(Entries(rig.dir.File("tmp")).size(), 1u);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(kill(pid, 0), 0) << "the background server did not stop";
  EXPECT_TRUE(Entries(rig.dir.File("tmp")).empty()) << json(Entries(rig.dir.File("tmp"))).dump();
  // A model that does not exist is named.
  const ProgramResult wrong =
      RunProgram(JEXPRINT_PROGRAM, {"serve", "--foreground", "--listen", "127.0.0.1:0", "--simulate", "plain,laser"},
                 rig.env, 60000);
  EXPECT_NE(wrong.code, 0);
  EXPECT_TRUE(Entries(rig.dir.File("tmp")).empty());
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
