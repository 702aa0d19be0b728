// Files another local user plants, by its own hand (user nobody through
// setpriv), against a print server and a command line that run as root:
//   a server.json and listeners where the command line looks for a server;
//   a spool of its own, or a printer folder in a spool it could write to,
//   holding a link to root's folders;
//   a link, a FIFO or a file of its own as the server's log or key file.
// None of them is followed, trusted or written through; the server refuses
// to start with a sentence, and the command line goes on without a server.
#ifndef _WIN32
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "hresult_text.h"
#include "server_rig.h"
#include "support/other_user.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

using jex::test::OtherUser;
using jex::test::ReadTextFile;
using jex::test::WriteTextFile;

struct Outcome {
  int code = -1;  // -1: it did not end within the time
  std::string out;
  std::string err;
};

Outcome Jexprint(const ServerRig& rig, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& extra, int timeoutMs = 60000) {
  static int runs = 0;
  auto env = rig.env();
  for (const auto& [name, value] : extra) env[name] = value;
  const std::string errFile = rig.dir().File("jexprint-" + std::to_string(++runs) + ".err");
  Subprocess process;
  Outcome outcome;
  if (!process.Start(JEXPRINT_PROGRAM, args, env, errFile)) return outcome;
  outcome.out = process.ReadAll(timeoutMs);
  outcome.code = process.Wait(timeoutMs);
  outcome.err = jex::test::FileExists(errFile) ? ReadTextFile(errFile) : "";
  return outcome;
}

// Counts the opens of a file by any process (inotify).
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS), 0) << path;
  }
  ~OpenWatch() { close(fd_); }
  int Events() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0)
      for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        ++events_;
    return events_;
  }

 private:
  int fd_;
  int events_ = 0;
};

// A folder of root's that a recovery through a planted link would empty: it
// looks like a printer's folder with an upload that never completed.
std::string RootsFolder(const ServerRig& rig) {
  const std::string victim = rig.dir().File("roots/20250101-000000-000000-dead");
  WriteTextFile(victim + "/job.gcode", "G28\n");
  WriteTextFile(rig.dir().File("roots/precious.txt"), "keep\n");
  return rig.dir().File("roots");
}

void ExpectRootsFolderIntact(const std::string& roots) {
  EXPECT_TRUE(fs::exists(roots + "/20250101-000000-000000-dead/job.gcode"));
  EXPECT_EQ(ReadTextFile(roots + "/precious.txt"), "keep\n");
}

class planted_files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    user_ = OtherUser::Find(&reason);
    if (!user_) GTEST_SKIP() << reason;
    rig_ = std::make_unique<ServerRig>(std::vector<RigPrinter>{RigPrinter{"plain", "SIM1", {}}});
    // Nobody's own folder beside the rig's files.
    theirs_ = rig_->dir().File("theirs");
    ASSERT_TRUE(user_->GiveFolder(rig_->dir().path(), theirs_));
  }
  // Runs `script` as nobody in its folder ($1).
  void Plant(const std::string& script) { ASSERT_EQ(user_->Run("cd \"$1\" && " + script, theirs_), 0) << script; }

  std::optional<OtherUser> user_;
  std::unique_ptr<ServerRig> rig_;
  std::string theirs_;
};

TEST_F(planted_files, a_planted_server_json_and_listener_never_get_a_connection_or_roots_key) {
  // Root's key, where a client of the old kind read it from server.json.
  const std::string key = rig_->stateDir() + "/api-key";
  WriteTextFile(key, "0123456789abcdef0123456789abcdef\n");
  chmod(key.c_str(), 0600);
  // Nobody listens on a TCP port and on a socket in its folder, and says so
  // in a server.json there.
  const auto listener = user_->Listen(theirs_ + "/serve.sock");
  ASSERT_TRUE(listener);
  Plant("printf '{\"url\": \"http://127.0.0.1:" + std::to_string(listener->port()) +
        "\", \"pid\": 1, \"keyFile\": \"" + key + "\"}\\n' > server.json && mkdir spool");
  const std::string job = rig_->dir().File("part.gcode");
  WriteTextFile(job, JobOfSize(20000));
  // Where the command line is told to look: nobody's folder, as its runtime
  // folder (and its spool, where clients of the old kind found server.json).
  const std::map<std::string, std::string> env = {{"JEX_RUNTIME_DIR", theirs_}, {"JEX_SPOOL_DIR", theirs_ + "/spool"}};
  OpenWatch keyOpens(key);

  const Outcome status = Jexprint(*rig_, {"status", "--port", "SIM1"}, env);
  EXPECT_EQ(status.code, kExitOk) << status.out << status.err;
  EXPECT_NE(status.out.find("is ready"), std::string::npos) << status.out;
  EXPECT_NE(status.err.find("ignored '" + fs::canonical(theirs_).string() + "': it belongs to user nobody"),
            std::string::npos)
      << status.err;
  // The sample heats the bed beyond what the virtual PLA cartridge allows;
  // the pre-flight check is not what this test is about.
  const Outcome print = Jexprint(*rig_, {"print", job, "--port", "SIM1", "--force"}, env);
  EXPECT_EQ(print.code, kExitOk) << print.out << print.err;
  EXPECT_EQ(print.out.find("print server"), std::string::npos) << print.out;
  EXPECT_TRUE(rig_->sim(0).lastUpload().ok()) << "printed directly";

  EXPECT_EQ(listener->Connections(), 0) << "the command line connected to nobody's listener";
  EXPECT_EQ(keyOpens.Events(), 0) << "the command line opened root's key file";
  // The watch sees an open.
  EXPECT_EQ(ReadTextFile(key).size(), 33u);
  EXPECT_GT(keyOpens.Events(), 0);
}

TEST_F(planted_files, a_spool_of_another_user_or_one_it_could_write_to_is_refused_and_nothing_outside_is_deleted) {
  const std::string roots = RootsFolder(*rig_);
  // Nobody's own spool, its printer folder a link to root's folder.
  Plant("mkdir spool && ln -s " + roots + " spool/SIM1");
  // Root's shared spool that anybody could write to, the same link in it.
  const std::string shared = rig_->dir().File("shared/spool");
  fs::create_directories(shared);
  chmod(shared.c_str(), 0777);
  ASSERT_EQ(user_->Run("ln -s " + roots + " \"$1/SIM1\"", shared), 0);
  // Root's private spool holding a printer folder nobody made while it was
  // open, with a job whose work folder links to root's folder.
  const std::string tightened = rig_->dir().File("tightened/spool");
  fs::create_directories(tightened);
  chmod(tightened.c_str(), 0777);
  ASSERT_EQ(user_->Run("cd \"$1\" && mkdir -p SIM1/20250101-000000-000000-beef && cd SIM1/20250101-000000-000000-beef"
                       " && printf 'G28\\n' > job.gcode && ln -s " + roots + " work",
                       tightened),
            0);
  chmod(tightened.c_str(), 0700);

  struct Case {
    std::string spool;
    std::string refusal;
  };
  const Case cases[] = {
      {theirs_ + "/spool", "the spool's parent folder '" + theirs_ + "' belongs to user nobody"},
      {shared, "may be written by other users (mode 0777)"},
      {tightened, "/SIM1' belongs to user nobody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spool);
    const Outcome serve =
        Jexprint(*rig_, {"serve", "--foreground", "--listen", "127.0.0.1:0", "--spool", c.spool}, {}, 30000);
    EXPECT_EQ(serve.code, kExitFailure) << serve.out << serve.err;
    EXPECT_TRUE(serve.out.empty()) << "it listened: " << serve.out;
    EXPECT_NE(serve.err.find(c.refusal), std::string::npos) << serve.err;
    ExpectRootsFolderIntact(roots);
  }
  // Nothing was changed in what others own.
  struct stat info {};
  ASSERT_EQ(stat(shared.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0777u);
}

TEST_F(planted_files, a_link_fifo_or_file_of_another_user_as_the_servers_log_is_refused) {
  const std::string victim = rig_->dir().File("roots-file");
  WriteTextFile(victim, "root's own lines\n");
  chmod(victim.c_str(), 0600);
  const std::map<std::string, std::string> env = {{"JEX_STATE_DIR", theirs_}};
  const std::string spool = rig_->dir().File("private/spool");
  struct Case {
    std::string plant;
    const char* refusal;
  };
  const Case cases[] = {
      {"ln -s " + victim + " server.log", "is a symbolic link, not a regular file"},
      {"mkfifo server.log", "is a FIFO (named pipe), not a regular file"},
      {"printf 'mine\\n' > server.log && chmod 600 server.log", "belongs to user nobody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plant);
    Plant("rm -f server.log && " + c.plant);
    // In the background, where the server writes its log.
    const Outcome serve = Jexprint(*rig_, {"serve", "--listen", "127.0.0.1:0", "--spool", spool}, env, 30000);
    EXPECT_EQ(serve.code, kExitFailure) << serve.out << serve.err;
    EXPECT_NE(serve.err.find("the server's log '" + theirs_ + "/server.log' " + c.refusal), std::string::npos)
        << serve.err;
    EXPECT_EQ(serve.out.find("runs in the background"), std::string::npos) << serve.out;
  }
  EXPECT_EQ(ReadTextFile(victim), "root's own lines\n");
}

TEST_F(planted_files, a_link_fifo_or_file_of_another_user_as_the_key_file_is_refused_and_no_fifo_hangs_the_start) {
  const std::string rootsKey = rig_->dir().File("roots-key");
  WriteTextFile(rootsKey, "0123456789abcdef0123456789abcdef\n");
  chmod(rootsKey.c_str(), 0600);
  const std::string spool = rig_->dir().File("private/spool");
  struct Case {
    std::string plant;
    const char* refusal;
  };
  const Case cases[] = {
      {"ln -s " + rootsKey + " api-key", "is a symbolic link, not a regular file"},
      {"mkfifo api-key", "is a FIFO (named pipe), not a regular file"},
      // A key the other user knows would let it use the server.
      {"printf 'fedcba9876543210fedcba9876543210\\n' > api-key && chmod 600 api-key", "belongs to user nobody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plant);
    Plant("rm -f api-key && " + c.plant);
    const Outcome serve = Jexprint(*rig_,
                                   {"serve", "--foreground", "--listen", "127.0.0.1:0", "--spool", spool,
                                    "--key-file", theirs_ + "/api-key"},
                                   {}, 30000);
    ASSERT_NE(serve.code, -1) << "the start hung";
    EXPECT_EQ(serve.code, kExitFailure) << serve.out << serve.err;
    EXPECT_TRUE(serve.out.empty()) << "it listened: " << serve.out;
    EXPECT_NE(serve.err.find("the API key file '" + theirs_ + "/api-key' " + c.refusal), std::string::npos)
        << serve.err;
  }
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
