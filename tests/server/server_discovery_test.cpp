// Where the server keeps its files, and what the command line trusts when it
// looks for a running server: a runtime folder, a control socket and a
// server.json that belong to itself or root and that nobody else may write,
// and a socket that answers as a trusted user. What another user planted is
// ignored with a note and never connected to.
#ifndef _WIN32
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "owned_fd.h"
#include "peer_credentials.h"
#include "server_discovery.h"
#include "server_paths.h"
#include "socket_folder.h"
#include "support/other_user.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jexprint::server {
namespace {

using jex::test::OtherUser;
using jex::test::ScopedEnv;
using jex::test::TempDir;
using jex::test::WriteTextFile;

unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A control socket that listens (and never accepts: a connection waits in
// its queue), as a server of this process's user.
OwnedFd ListenAt(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  EXPECT_EQ(listen(fd.get(), 16), 0);
  return fd;
}

std::string Notes(const FoundServer& found) {
  std::string text;
  for (const auto& note : found.notes) text += note + "\n";
  return text;
}

TEST(server_discovery, the_key_log_and_server_json_never_go_beside_a_spool_that_was_given) {
  ScopedEnv state("JEX_STATE_DIR", ""), runtime("JEX_RUNTIME_DIR", ""), key("JEX_API_KEY_FILE", ""),
      spool("JEX_SPOOL_DIR", "");
  if (geteuid() != 0) GTEST_SKIP() << "the defaults checked here are root's, and the tests do not run as root";
  const ServerPaths given = PathsFor("/tmp/spool", "");
  EXPECT_EQ(given.spoolDir, "/tmp/spool");
  EXPECT_EQ(given.keyFile, "/var/lib/jexserial/api-key");
  EXPECT_EQ(given.logFile, "/var/lib/jexserial/server.log");
  EXPECT_EQ(given.socketFile, "/run/jexserial/serve.sock");
  EXPECT_EQ(given.infoFile, "/run/jexserial/server.json");
  EXPECT_TRUE(given.systemServer);
  EXPECT_EQ(DefaultSpoolDir(), "/var/lib/jexserial/spool");

  ScopedEnv movedState("JEX_STATE_DIR", "/srv/state"), movedRuntime("JEX_RUNTIME_DIR", "/srv/run/");
  const ServerPaths moved = PathsFor("/tmp/spool/", "");
  EXPECT_EQ(moved.spoolDir, "/tmp/spool");
  EXPECT_EQ(moved.keyFile, "/srv/state/api-key");
  EXPECT_EQ(moved.logFile, "/srv/state/server.log");
  EXPECT_EQ(moved.infoFile, "/srv/run/server.json");
  EXPECT_FALSE(moved.systemServer);
  EXPECT_EQ(DefaultSpoolDir(), "/srv/state/spool");
  EXPECT_EQ(PathsFor("/tmp/spool", "/etc/key").keyFile, "/etc/key");
  // The client looks where JEX_RUNTIME_DIR says, and only there.
  const auto candidates = ClientCandidates();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].socketFile, "/srv/run/serve.sock");
}

TEST(server_discovery, a_server_of_this_user_is_found_by_its_answering_socket) {
  TempDir dir;
  const std::string run = dir.File("run");
  ScopedEnv runtime("JEX_RUNTIME_DIR", run);
  EXPECT_EQ(FindRunningServer().state, FoundServer::None);
  const ServerPaths paths = PathsFor(dir.File("spool"), "");
  bool inUse = true;
  ASSERT_EQ(PrepareSocketFolder(paths, &inUse), "");
  EXPECT_FALSE(inUse);
  EXPECT_EQ(ModeOf(run), 0700u);
  {
    const OwnedFd listening = ListenAt(paths.socketFile);
    EXPECT_EQ(FinishSocketFile(paths), "");
    EXPECT_EQ(ModeOf(paths.socketFile), 0600u);
    WriteTextFile(paths.infoFile, "{\"url\": \"http://127.0.0.1:7130\", \"pid\": 1}\n");
    chmod(paths.infoFile.c_str(), 0644);
    const FoundServer found = FindRunningServer();
    EXPECT_EQ(found.state, FoundServer::Found) << Notes(found);
    EXPECT_EQ(found.socketPath, fs::canonical(run).string() + "/serve.sock");
    EXPECT_EQ(found.url, "http://127.0.0.1:7130");
    // The process id is the kernel's word, not the file's.
    EXPECT_EQ(found.pid, static_cast<long>(getpid()));
    EXPECT_TRUE(found.notes.empty()) << Notes(found);
    // A second server is refused while this one answers.
    EXPECT_NE(PrepareSocketFolder(paths, &inUse), "");
    EXPECT_TRUE(inUse);
  }
  // Nobody answers on the socket an ended server left, whatever server.json
  // says: no server, and the socket is taken away by the next server.
  EXPECT_EQ(FindRunningServer().state, FoundServer::None);
  EXPECT_EQ(PrepareSocketFolder(paths, &inUse), "");
  EXPECT_FALSE(inUse);
  EXPECT_FALSE(fs::exists(fs::symlink_status(paths.socketFile)));
  // A folder that others may write to is made private again by its server.
  chmod(run.c_str(), 0777);
  EXPECT_EQ(PrepareSocketFolder(paths, &inUse), "");
  EXPECT_EQ(ModeOf(run), 0700u);
}

// Each place another user can write in, with what it planted there: the
// command line ignores it with a note and never connects to its listener.
TEST(server_discovery, what_another_user_planted_is_ignored_and_never_connected_to) {
  std::string reason;
  const auto user = OtherUser::Find(&reason);
  if (!user) GTEST_SKIP() << reason;
  struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> runtime;  // the runtime folder nobody plants in
    const char* note;
    unsigned modeAfterwards;  // the folder's mode once nobody planted; 0: as it was
  };
  const Case cases[] = {
      {"a folder of nobody's",
       [&](const TempDir& dir) {
         EXPECT_TRUE(user->GiveFolder(dir.path(), dir.File("run")));
         return dir.File("run");
       },
       "it belongs to user nobody", 0},
      {"a folder everybody may write to",
       [](const TempDir& dir) {
         fs::create_directories(dir.File("run"));
         chmod(dir.path().c_str(), 0711);
         chmod(dir.File("run").c_str(), 0777);
         return dir.File("run");
       },
       "other users may write to it", 0},
      {"a shared folder with the sticky bit, as /tmp",
       [](const TempDir& dir) {
         fs::create_directories(dir.File("run"));
         chmod(dir.path().c_str(), 0711);
         chmod(dir.File("run").c_str(), 01777);
         return dir.File("run");
       },
       "other users may write to it", 0},
      {"a folder that was open to others, made private since",
       [](const TempDir& dir) {
         fs::create_directories(dir.File("run"));
         chmod(dir.path().c_str(), 0711);
         chmod(dir.File("run").c_str(), 01777);
         return dir.File("run");
       },
       "serve.sock': it belongs to user nobody", 0755},
      {"a folder of root's in a folder of nobody's",
       [&](const TempDir& dir) {
         EXPECT_TRUE(user->GiveFolder(dir.path(), dir.File("theirs")));
         fs::create_directories(dir.File("theirs/run"));
         chmod(dir.File("theirs/run").c_str(), 0777);  // so that nobody can plant in it for the test
         return dir.File("theirs/run");
       },
       "its parent folder", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string run = c.runtime(dir);
    const auto listener = user->Listen(run + "/serve.sock");
    ASSERT_TRUE(listener);
    ASSERT_EQ(user->Run("printf '{\"url\": \"http://127.0.0.1:%s\", \"pid\": 1}' " + std::to_string(listener->port()) +
                            " > \"$1/server.json\"",
                        run),
              0);
    if (c.modeAfterwards) chmod(run.c_str(), c.modeAfterwards);
    ScopedEnv runtime("JEX_RUNTIME_DIR", run);
    const FoundServer found = FindRunningServer();
    EXPECT_EQ(found.state, FoundServer::None);
    EXPECT_TRUE(found.socketPath.empty());
    EXPECT_NE(Notes(found).find(c.note), std::string::npos) << Notes(found);
    EXPECT_EQ(listener->Connections(), 0);
  }
}

TEST(server_discovery, a_server_json_another_user_planted_beside_a_trusted_socket_is_not_believed) {
  std::string reason;
  const auto user = OtherUser::Find(&reason);
  if (!user) GTEST_SKIP() << reason;
  TempDir dir;
  const std::string run = dir.File("run");
  fs::create_directories(run);
  chmod(dir.path().c_str(), 0711);
  chmod(run.c_str(), 01777);
  const OwnedFd listening = ListenAt(run + "/serve.sock");
  ASSERT_EQ(user->Run("printf '{\"url\": \"http://evil.example\", \"pid\": 1}' > \"$1/server.json\"", run), 0);
  // Closed to others since; what nobody left in it stays nobody's.
  chmod(run.c_str(), 0755);
  ScopedEnv runtime("JEX_RUNTIME_DIR", run);
  const FoundServer found = FindRunningServer();
  EXPECT_EQ(found.state, FoundServer::Found);
  EXPECT_TRUE(found.url.empty()) << found.url;
  EXPECT_NE(Notes(found).find("server.json': it belongs to user nobody"), std::string::npos) << Notes(found);
}

TEST(server_discovery, the_socket_folder_of_another_user_or_in_the_way_is_refused) {
  std::string reason;
  const auto user = OtherUser::Find(&reason);
  if (!user) GTEST_SKIP() << reason;
  TempDir dir;
  ASSERT_TRUE(user->GiveFolder(dir.path(), dir.File("run")));
  ScopedEnv runtime("JEX_RUNTIME_DIR", dir.File("run"));
  const ServerPaths theirs = PathsFor(dir.File("spool"), "");
  const std::string refused = PrepareSocketFolder(theirs);
  EXPECT_NE(refused.find("belongs to user nobody"), std::string::npos) << refused;
  EXPECT_EQ(ModeOf(dir.File("run")), 0755u) << "another user's folder is not changed";
  // Nor is a folder of the server's made in another user's folder, which
  // could swap it for one of its own.
  ScopedEnv within("JEX_RUNTIME_DIR", dir.File("run/server"));
  const std::string inside = PrepareSocketFolder(PathsFor(dir.File("spool"), ""));
  EXPECT_NE(inside.find("which belongs to user nobody"), std::string::npos) << inside;
  EXPECT_FALSE(fs::exists(dir.File("run/server")));

  // A socket that is not this user's, in this user's folder, is not removed.
  ScopedEnv mine("JEX_RUNTIME_DIR", dir.File("mine"));
  const ServerPaths paths = PathsFor(dir.File("spool"), "");
  ASSERT_EQ(PrepareSocketFolder(paths), "");
  { const OwnedFd left = ListenAt(paths.socketFile); }
  ASSERT_EQ(lchown(paths.socketFile.c_str(), user->uid(), user->gid()), 0);
  EXPECT_NE(PrepareSocketFolder(paths).find("is in the way of the control socket"), std::string::npos);
  EXPECT_TRUE(fs::exists(fs::symlink_status(paths.socketFile)));
}

// The credentials each side of the control socket sees of the other, and
// whom each accepts.
TEST(server_discovery, each_side_of_the_control_socket_knows_who_is_at_the_other_end) {
  std::string reason;
  const auto user = OtherUser::Find(&reason);
  if (!user) GTEST_SKIP() << reason;
  TempDir dir;
  chmod(dir.path().c_str(), 0711);
  // The command line's side: a listener of its own, and one of nobody's.
  const std::string mine = dir.File("mine.sock");
  const OwnedFd listening = ListenAt(mine);
  ASSERT_TRUE(user->GiveFolder(dir.path(), dir.File("theirs")));
  const auto theirs = user->Listen(dir.File("theirs/serve.sock"));
  ASSERT_TRUE(theirs);
  const auto connectTo = [](const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
  };
  const auto own = PeerOf(connectTo(mine).get());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->uid, geteuid());
  EXPECT_EQ(own->pid, getpid());
  EXPECT_TRUE(TrustsServer(*own));
  const auto other = PeerOf(connectTo(dir.File("theirs/serve.sock")).get());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->uid, user->uid());
  EXPECT_FALSE(TrustsServer(*other));

  // The server's side: a client of nobody's, with no supplementary groups.
  const std::string served = dir.File("served.sock");
  const OwnedFd serving = ListenAt(served);
  chmod(served.c_str(), 0666);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(user->gid(), user->gid(), user->gid()) != 0 ||
        setresuid(user->uid(), user->uid(), user->uid()) != 0)
      _exit(1);
    const OwnedFd client = connectTo(served);
    char byte = 0;
    _exit(read(ready[0], &byte, 1) == 1 ? 0 : 2);  // held open until the test has looked
  }
  const OwnedFd accepted(accept(serving.get(), nullptr, nullptr));
  const auto client = PeerOf(accepted.get());
  ASSERT_EQ(write(ready[1], "x", 1), 1);
  close(ready[0]);
  close(ready[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->uid, user->uid());
  EXPECT_EQ(client->pid, child);
  // The groups its process has, not those of the group database.
  EXPECT_EQ(client->groups, std::vector<gid_t>{user->gid()});
  const LocalAccess alone{geteuid(), std::nullopt};
  EXPECT_FALSE(Admits(alone, *client));
  EXPECT_TRUE(Admits(alone, PeerCredentials{1, geteuid(), 0, {}}));
  EXPECT_TRUE(Admits(LocalAccess{12345, std::nullopt}, PeerCredentials{1, 0, 0, {}})) << "root is admitted";
  EXPECT_TRUE(Admits(LocalAccess{12345, user->gid()}, *client)) << "a member of the server's group";
  EXPECT_FALSE(Admits(LocalAccess{12345, user->gid() + 1}, *client));
}

}  // namespace
}  // namespace jexprint::server
#endif  // _WIN32
