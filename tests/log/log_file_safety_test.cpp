// The log file and the debug output file sit where a configuration or the
// environment says, often in a folder other users can write to. Neither is
// opened through a symbolic link, as a FIFO, or when another user owns it; a
// new one is readable by its owner alone; and processes that share a log file
// append to it, so none leaves a run of zero bytes where the other had written.
// (Linux: the Windows build checks the same by the file's security.)
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/diagnostic_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using namespace jex;
using jex::test::FileExists;
using jex::test::ReadTextFile;
using jex::test::TempDir;
using jex::test::U16;
using jex::test::Utf16LeToUtf8;
using jex::test::WriteTextFile;

class LogFileSafety : public ::testing::Test {
 protected:
  void SetUp() override { ResetDiagnosticLogForTesting(); }
  void TearDown() override { ResetDiagnosticLogForTesting(); }
  bool Open(const std::string& path) {
    std::u16string wide = U16(path);
    return OpenLogFile(wide.c_str());
  }
  std::string Debug() const { return FileExists(dir.File("debug.txt")) ? ReadTextFile(dir.File("debug.txt")) : ""; }
  TempDir dir;
  jex::test::ScopedEnv debugOutput{"JEX_DEBUG_OUTPUT", dir.File("debug.txt")};
};

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

TEST_F(LogFileSafety, a_symbolic_link_is_not_followed) {
  const std::string target = dir.File("precious.txt");
  WriteTextFile(target, "keep me\n");
  struct Case {
    const char* name;
    std::string link;
    std::string points;
  } cases[] = {{"to a file", dir.File("a.log"), target}, {"to nothing", dir.File("b.log"), dir.File("absent.txt")}};
  for (const Case& c : cases) {
    const std::string& link = c.link;
    std::filesystem::create_symlink(c.points, link);
    EXPECT_FALSE(Open(link)) << c.name;
    EXPECT_FALSE(IsLogFileOpen()) << c.name;
    EXPECT_TRUE(S_ISLNK(ModeOf(link))) << c.name;
    EXPECT_NE(Debug().find("Failed to create the log file '" + link + "': 0x00000005"), std::string::npos)
        << c.name << Debug();
  }
  EXPECT_EQ(ReadTextFile(target), "keep me\n");
  EXPECT_FALSE(FileExists(dir.File("absent.txt")));
}

TEST_F(LogFileSafety, a_fifo_is_refused_at_once_with_or_without_a_reader) {
  const std::string fifo = dir.File("driver.log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Nobody reads: the open must not wait for a reader.
  EXPECT_FALSE(Open(fifo));
  EXPECT_FALSE(IsLogFileOpen());
  // Somebody reads: the open succeeds, and the check of what was opened
  // refuses it before anything is written.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(Open(fifo));
  EXPECT_FALSE(IsLogFileOpen());
  WriteLog("PrintFile() Job sent to the printer\n");
  char byte = 0;
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
}

TEST_F(LogFileSafety, a_file_of_another_user_is_refused_and_kept) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string path = dir.File("driver.log");
  WriteTextFile(path, "another user's log\n");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);  // nobody
  EXPECT_FALSE(Open(path));
  EXPECT_FALSE(IsLogFileOpen());
  EXPECT_EQ(ReadTextFile(path), "another user's log\n");
  EXPECT_NE(Debug().find("0x00000005"), std::string::npos) << Debug();
  // The user's own file of that name is opened and emptied, as a new log is.
  ASSERT_EQ(chown(path.c_str(), geteuid(), getegid()), 0);
  EXPECT_TRUE(Open(path));
  EXPECT_EQ(ReadTextFile(path), "\xFF\xFE");
}

TEST_F(LogFileSafety, new_files_are_for_their_owner_only_whatever_the_umask) {
  const mode_t before = umask(0);
  debugEnabled = 1;
  const bool opened = Open(dir.File("driver.log"));
  WriteLog("InitializePrint() OK\n");
  umask(before);
  ASSERT_TRUE(opened);
  EXPECT_EQ(ModeOf(dir.File("driver.log")) & 07777, 0600u);
  EXPECT_EQ(ModeOf(dir.File("debug.txt")) & 07777, 0600u);
}

TEST_F(LogFileSafety, the_debug_output_is_not_written_through_a_link) {
  const std::string target = dir.File("precious.txt");
  WriteTextFile(target, "keep me\n");
  const std::string link = dir.File("debug-link.txt");
  std::filesystem::create_symlink(target, link);
  jex::test::ScopedEnv linked("JEX_DEBUG_OUTPUT", link);
  debugEnabled = 1;
  WriteLog("PrintFile() Job sent to the printer\n");
  DebugPrint("InitializePrint enable debug\n");
  EXPECT_EQ(ReadTextFile(target), "keep me\n");
  EXPECT_TRUE(S_ISLNK(ModeOf(link)));
}

// Writes `lines` log entries "<who> <n>".
void Entries(const char* who, int from, int lines) {
  for (int i = from; i < from + lines; ++i) WriteLog("%S %d\n", who, i);
}

// Runs `body` in a child process and waits for it.
template <typename Body>
pid_t Child(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  return pid;
}

TEST_F(LogFileSafety, two_processes_on_one_log_leave_no_zero_bytes) {
  const std::string path = dir.File("family.log");
  int ready[2];
  int go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  // The first process logs, waits while the second opens (and so empties) the
  // same file and logs, then logs on.
  pid_t first = Child([&] {
    if (!Open(path)) _exit(2);
    Entries("first", 0, 200);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(3);
    Entries("first", 200, 50);
  });
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  pid_t second = Child([&] {
    if (!Open(path)) _exit(2);
    Entries("second", 0, 20);
  });
  int status = 0;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(write(go[1], &byte, 1), 1);
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

  const std::string raw = ReadTextFile(path);
  ASSERT_EQ(raw.size() % 2, 0u);
  size_t zeros = 0;
  for (size_t i = 0; i < raw.size(); i += 2) zeros += raw[i] == 0 && raw[i + 1] == 0;
  EXPECT_EQ(zeros, 0u) << "characters of zero in the log";
  const std::string text = Utf16LeToUtf8(raw);
  EXPECT_NE(text.find("second 19\n"), std::string::npos);
  EXPECT_NE(text.find("first 249\n"), std::string::npos);
}

}  // namespace
#endif
