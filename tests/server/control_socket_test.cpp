// The local control socket: the same API without the key for the peers the
// server admits by their credentials, a refusal for anyone else (another
// local user, reached through setpriv), a command line that will not hand a
// job to a socket whose server runs as another user, the socket never taken
// from a server that listens on it, and gone when the server stops.
#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "curl_reply.h"
#include "hresult_text.h"
#include "server_client.h"
#include "server_rig.h"

namespace jexprint::test {
namespace {

constexpr char kSetpriv[] = "/usr/bin/setpriv";

// curl over the control socket, as this process's user or (with `asNobody`)
// as the user nobody.
CurlReply CurlOverSocket(const std::string& socket, const std::string& path, bool asNobody) {
  std::vector<std::string> args = {"curl", "-s", "--max-time", "60", "--unix-socket", socket, "-w", "\n%{http_code}",
                                   "http://localhost" + path};
  if (asNobody) args.insert(args.begin(), {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
  return ReadCurlReply(RunProgram(args.front(), {args.begin() + 1, args.end()}, {}, 70000));
}

bool CanBecomeNobody(std::string& why) {
  if (geteuid() != 0) why = "the tests do not run as root";
  else if (access(kSetpriv, X_OK) != 0) why = "setpriv is not installed";
  else if (!getpwnam("nobody") || !getgrnam("nogroup")) why = "there is no user nobody or group nogroup";
  return why.empty();
}

TEST(control_socket, serves_the_api_without_the_key_to_its_own_user) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  struct stat info {};
  ASSERT_EQ(lstat(rig.socketFile().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0007, 0u) << "others may connect";
  // No key over the socket...
  const CurlReply version = CurlOverSocket(rig.socketFile(), "/api/version", false);
  EXPECT_EQ(version.status, 200) << version.body;
  const CurlReply printers = CurlOverSocket(rig.socketFile(), "/printers", false);
  ASSERT_EQ(printers.status, 200) << printers.body;
  EXPECT_EQ(printers.data["printers"][0]["id"], "SIM1");
  // ...while the network address still wants it.
  EXPECT_EQ(rig.Get("/api/version", "").status, 401);
  // The command line's client over the socket, uploads included.
  const auto client = server::ServerClient::Local(rig.socketFile());
  const std::string job = rig.dir().File("part.gcode");
  jex::test::WriteTextFile(job, JobOfSize(300000));
  uint64_t lastSent = 0, total = 0;
  const server::ServerAnswer upload =
      client.Upload("/printers/SIM1/api/files/local", job, "part.gcode", {{"print", "false"}},
                    [&](uint64_t sent, uint64_t all) { lastSent = sent, total = all; });
  EXPECT_EQ(upload.status, 201) << upload.error;
  EXPECT_GT(total, 300000u);
  EXPECT_EQ(lastSent, total);
  EXPECT_EQ(client.Get("/printers/SIM1/api/files/local/part.gcode").status, 200);

  // Stopped, the server takes its socket with it.
  EXPECT_EQ(rig.Stop(), 0);
  EXPECT_NE(lstat(rig.socketFile().c_str(), &info), 0);
}

TEST(control_socket, refuses_a_local_user_it_does_not_admit) {
  std::string why;
  if (!CanBecomeNobody(why)) GTEST_SKIP() << why;
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  // The folder keeps others away from the socket. Opened up, as a careless
  // setup might leave it, the server still tells the peers apart.
  const CurlReply blocked = CurlOverSocket(rig.socketFile(), "/api/version", true);
  EXPECT_EQ(blocked.status, 0) << blocked.body;
  ASSERT_EQ(chmod(rig.dir().path().c_str(), 0711), 0);
  ASSERT_EQ(chmod(rig.runtimeDir().c_str(), 0711), 0);
  ASSERT_EQ(chmod(rig.socketFile().c_str(), 0666), 0);
  for (const char* path : {"/api/version", "/printers", "/api/job"}) {
    SCOPED_TRACE(path);
    const CurlReply refused = CurlOverSocket(rig.socketFile(), path, true);
    EXPECT_EQ(refused.status, 403) << refused.body;
    ASSERT_TRUE(refused.data.is_object()) << refused.body;
    EXPECT_NE(refused.data["error"].get<std::string>().find("serves the server's own user"), std::string::npos)
        << refused.body;
  }
  EXPECT_NE(rig.ServerLog().find("refused the control socket (uid " + std::to_string(getpwnam("nobody")->pw_uid)),
            std::string::npos)
      << rig.ServerLog();
  // Its own user is served as before.
  EXPECT_EQ(CurlOverSocket(rig.socketFile(), "/api/version", false).status, 200);
}

// A process that listens on `path` as the user nobody, takes one connection
// and ends: with 2 when a request came, with 3 when none did.
pid_t ServeAsNobody(const std::string& path) {
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Bound as root in the test's folder; the credentials a client sees are
  // those of the listen.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(path.c_str(), 0666) != 0 ||
      setgroups(0, nullptr) != 0 || setresgid(nogroup->gr_gid, nogroup->gr_gid, nogroup->gr_gid) != 0 ||
      setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0 || listen(fd, 4) != 0)
    _exit(1);
  const int client = accept(fd, nullptr, nullptr);
  char request[4096];
  const ssize_t got = read(client, request, sizeof request);
  const char answer[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n\r\n{\"printers\": []}";
  if (got > 0) (void)!write(client, answer, sizeof answer - 1);
  _exit(got > 0 ? 2 : 3);
}

TEST(control_socket, the_command_line_hands_nothing_to_a_socket_whose_server_runs_as_another_user) {
  std::string why;
  if (!CanBecomeNobody(why)) GTEST_SKIP() << why;
  jex::test::TempDir dir;
  const std::string path = dir.File("serve.sock");
  const pid_t impostor = ServeAsNobody(path);
  ASSERT_GT(impostor, 0);
  for (int i = 0; i < 200 && access(path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto client = server::ServerClient::Local(path);
  server::ServerAnswer listing;
  const auto printer = server::FindServedPrinter(client, "SIM1", listing);
  EXPECT_FALSE(printer.has_value());
  EXPECT_TRUE(listing.untrusted);
  EXPECT_EQ(listing.status, 0);
  EXPECT_NE(listing.error.find("uid " + std::to_string(getpwnam("nobody")->pw_uid)), std::string::npos)
      << listing.error;
  // Not one byte was sent to it.
  int status = 0;
  ASSERT_EQ(waitpid(impostor, &status, 0), impostor);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
}

TEST(control_socket, a_second_server_of_the_user_does_not_take_the_socket_over) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  ASSERT_TRUE(rig.Start());
  // Another spool and a free port, but the same runtime folder.
  ServerRig other({RigPrinter{"plain", "SIM2", {}}});
  auto env = other.env();
  env["JEX_RUNTIME_DIR"] = rig.runtimeDir();
  Subprocess second;
  ASSERT_TRUE(second.Start(JEXPRINT_PROGRAM,
                           {"serve", "--foreground", "--listen", "127.0.0.1:0", "--spool", other.spoolDir()}, env,
                           other.dir().File("second.err")));
  second.ReadAll(60000);
  EXPECT_EQ(second.Wait(60000), kExitBusy);
  const std::string said = jex::test::ReadTextFile(other.dir().File("second.err"));
  EXPECT_NE(said.find("already listens on the control socket"), std::string::npos) << said;
  EXPECT_NE(said.find(rig.socketFile()), std::string::npos) << said;
  // The first server still has its socket.
  EXPECT_EQ(CurlOverSocket(rig.socketFile(), "/api/version", false).status, 200);
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
