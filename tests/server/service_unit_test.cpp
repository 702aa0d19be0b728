// The systemd unit in packaging/: its ExecStart, with the state folder moved
// into a temporary one and a free port, starts a server that makes its key
// private, says where it listens in its runtime folder and stops cleanly on
// the unit's stop signal.
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "server_rig.h"

namespace jexprint::test {
namespace {

// Runs the server as the packaged unit would, and once more in the background, checking the files,
// modes and exit each leaves. The first test reads the unit, points its arguments at a temporary
// state folder and starts the program itself; the second takes the address and process number from
// the command's output. Both use a ServerRig just for its printers, folders and environment and
// never call its Start. Words splits at whitespace and gives quotes no meaning.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(service_unit, exec_start_runs_the_server_in_the_foreground_with_the_state_folder) {
  std::ifstream unit(JEX_SOURCE_DIR "/packaging/jexserial.service");
  ASSERT_TRUE(unit);
  std::map<std::string, std::string> settings;
  for (std::string line; std::getline(unit, line);) {
    const auto equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    settings[line.substr(0, equals)] = line.substr(equals + 1);
  }
  const std::string execStart = settings["ExecStart"];
  EXPECT_EQ(settings["User"], "jexserial");
  EXPECT_EQ(settings["Group"], "jexserial");
  EXPECT_EQ(settings["SupplementaryGroups"], "dialout");
  EXPECT_EQ(settings["KillSignal"], "SIGTERM");
  // The folders the server's defaults name for the service account: its
  // state folder and its runtime folder, closed to all but its group.
  EXPECT_EQ(settings["StateDirectory"], "jexserial");
  EXPECT_EQ(settings["StateDirectoryMode"], "0750");
  EXPECT_EQ(settings["RuntimeDirectory"], "jexserial");
  EXPECT_EQ(settings["RuntimeDirectoryMode"], "0750");
  std::vector<std::string> args = Words(execStart);
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[0], "/usr/local/bin/jexprint");
  EXPECT_EQ(args[1], "serve");
  EXPECT_NE(std::find(args.begin(), args.end(), "--foreground"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "127.0.0.1:7130"), args.end());

  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  std::vector<std::string> run(args.begin() + 1, args.end());
  for (auto& arg : run) {
    arg = ReplaceAll(arg, "/var/lib/jexserial", rig.stateDir());
    arg = ReplaceAll(arg, "127.0.0.1:7130", "127.0.0.1:0");
  }
  Subprocess server;
  ASSERT_TRUE(server.Start(JEXPRINT_PROGRAM, run, rig.env(), rig.dir().File("unit.log")));
  std::string url;
  ASSERT_TRUE(server.ReadLine(url, 30000)) << jex::test::ReadTextFile(rig.dir().File("unit.log"));
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  struct stat info {};
  ASSERT_EQ(stat((rig.stateDir() + "/api-key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((rig.stateDir() + "/spool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
  // server.json is in the runtime folder (the rig's in place of /run/jexserial).
  const std::string runtime = rig.env().at("JEX_RUNTIME_DIR");
  EXPECT_TRUE(jex::test::FileExists(runtime + "/server.json"));
  EXPECT_FALSE(jex::test::FileExists(rig.stateDir() + "/server.json"));
  ASSERT_EQ(stat(runtime.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
  EXPECT_EQ(server.Stop(SIGTERM, 30000), 0);
  // A stopped server no longer points people at itself.
  EXPECT_FALSE(jex::test::FileExists(runtime + "/server.json"));
}

}  // namespace
}  // namespace jexprint::test

namespace jexprint::test {
namespace {

TEST(service_unit, without_foreground_the_server_goes_to_the_background_and_says_how_to_stop_it) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  const ProgramResult started =
      RunProgram(JEXPRINT_PROGRAM, {"serve", "--listen", "127.0.0.1:0", "--spool", rig.spoolDir()}, rig.env(), 30000);
  ASSERT_EQ(started.code, 0) << started.out;
  const std::string url = started.out.substr(0, started.out.find('\n'));
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << started.out;
  const auto process = started.out.find("(process ");
  ASSERT_NE(process, std::string::npos) << started.out;
  const pid_t pid = std::atoi(started.out.c_str() + process + 9);
  ASSERT_GT(pid, 1);
  EXPECT_EQ(kill(pid, 0), 0) << "the server runs on after the command returned";
  // It serves, with the key it made.
  const std::string key = jex::test::ReadTextFile(rig.stateDir() + "/api-key").substr(0, 32);
  const ProgramResult version = Curl({"-H", "X-Api-Key: " + key, url + "/api/version"});
  EXPECT_NE(version.out.find("\"api\""), std::string::npos) << version.out;
  // A second server on the same spool is refused.
  const ProgramResult second =
      RunProgram(JEXPRINT_PROGRAM, {"serve", "--foreground", "--listen", "127.0.0.1:0", "--spool", rig.spoolDir()},
                 rig.env(), 30000);
  EXPECT_EQ(second.code, 5) << second.out;
  // Stopped as the output says, it cleans up and has logged in its state folder.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  for (int i = 0; i < 300 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(kill(pid, 0), 0) << "the server did not stop";
  EXPECT_FALSE(jex::test::FileExists(rig.env().at("JEX_RUNTIME_DIR") + "/server.json"));
  const std::string log = jex::test::ReadTextFile(rig.stateDir() + "/server.log");
  EXPECT_NE(log.find("listening on " + url), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
