// The jexsim program: its options, and a run as a separate process.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>

#include "jexsim/command_line.h"
#include "pty_host.h"
#include "support/temp_dir.h"

namespace jex::test {
namespace {

using jex::sim::parseCommandLine;

// A value each option of the help text accepts.
std::string SampleValue(const std::string& option, const std::string& keyFile) {
  // The key must come from a real file because the parser reads the one that --key-file names, so
  // the caller writes it and passes its path in.
  if (option == "--model") return "plus";
  if (option == "--key-file") return keyFile;
  if (option == "--line-end") return "CRLF";
  if (option == "--fault") return "reply@packet#3=E5";
  if (option == "--cartridge1" || option == "--cartridge2") return "A1B";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test
  // covering the whole --after- family, which takes comma-separated lists.
  if (option.rfind("--after-", 0) == 0) return "2,5,10";
  // An option not named above gets a number. A new help entry whose value is not a number needs
  // its own line here, or the test below fails on it.
  return "7";
}

// The option names are taken from the help text itself, so an option added there is tried without
// touching this test, and one that the parser refuses fails it.
TEST(jexsim_test, every_option_of_the_help_text_is_taken) {
  TempDir dir;
  const std::string keyFile = dir.File("key");
  WriteTextFile(keyFile, "0123456789abcdef0123456789ABCDEF\n");
  const std::string help = jex::sim::kHelpText;
  // Group 1 demands the start or white space before the dashes, and group 2 is the bare name. The
  // set then folds an option mentioned several times into one.
  const std::regex optionPattern("(^|\\s)(--[a-z0-9-]+)");
  std::set<std::string> options;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), optionPattern); it != std::sregex_iterator(); ++it)
    options.insert((*it)[2]);
  // Without this check, a pattern that no longer fits the help layout would leave the loop below
  // with nothing to try, and the test would pass.
  ASSERT_GT(options.size(), 20u);
  // Options that stand alone. One left out of this set is given a value: --trace is passed as is,
  // while --state becomes "--state 7".
  const std::set<std::string> flags = {"--help",         "--forever",       "--trace",   "--silent-packets",
                                       "--one-byte",     "--no-cartridge2", "--any-job"};
  for (const std::string& option : options) {
    SCOPED_TRACE(option);
    // A model comes first because a line without one is refused. For --model itself the arguments
    // become "--model plain --model plus", so a repeated option has to be accepted too.
    std::vector<std::string> args = {"--model", "plain", option};
    if (!flags.count(option)) args.push_back(SampleValue(option, keyFile));
    std::string error;
    EXPECT_TRUE(parseCommandLine(args, error).has_value()) << error;
  }
}

TEST(jexsim_test, options_set_the_settings_and_bad_values_are_refused) {
  TempDir dir;
  WriteTextFile(dir.File("key"), "0123456789abcdef0123456789ABCDEF\n");
  WriteTextFile(dir.File("short"), "0123\n");
  std::string error;
  const auto line = parseCommandLine({"--model", "super", "--state", "9700", "--key-file", dir.File("key"),
                                      "--cartridge2", "-0K", "--fault", "silence@packet#2", "--link", "/tmp/x"},
                                     error);
  ASSERT_TRUE(line.has_value()) << error;
  EXPECT_EQ(line->settings.model, jex::sim::ModelKind::Super);
  EXPECT_EQ(line->settings.statusState, 9700);
  // The file holds 33 bytes, and the key is expected without its line end.
  EXPECT_EQ(line->settings.key, "0123456789abcdef0123456789ABCDEF");
  // Only the second cartridge was given on the line, yet the list must hold both, so that index 1
  // is the one --cartridge2 set.
  ASSERT_EQ(line->settings.cartridges.size(), 2u);
  EXPECT_EQ(line->settings.cartridges[1].material, '-');
  ASSERT_EQ(line->settings.faults.size(), 1u);
  EXPECT_EQ(line->settings.faults[0].kind, jex::sim::FaultKind::Silence);
  EXPECT_EQ(line->link, "/tmp/x");

  const auto duo = parseCommandLine({"--model", "duo"}, error);
  ASSERT_TRUE(duo.has_value());
  // No cartridge option is given here, so the count of two comes with the model.
  EXPECT_EQ(duo->settings.cartridges.size(), 2u);

  // The file "short" holds 4 characters where the good key has 32, and "missing" is never written,
  // so a bad key and an unreadable file are tried separately.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {},
           {"--model", "huge"},
           {"--model", "plain", "--state", "ten"},
           {"--model", "plain", "--key-file", dir.File("short")},
           {"--model", "plain", "--key-file", dir.File("missing")},
           {"--model", "plain", "--fault", "boom@status"},
           {"--model", "plain", "--cartridge1", "AB"},
           {"--model", "plain", "--bogus"},
           {"--model"}}) {
    // The first row is empty, and back() on an empty vector is undefined, hence the test before it
    // is printed.
    EXPECT_FALSE(parseCommandLine(bad, error).has_value()) << (bad.empty() ? "" : bad.back());
    EXPECT_FALSE(error.empty());
  }
}

// A child process with pipes to its stdin and stdout.
struct Child {
  // All three stay -1 when Spawn can't make its pipes, and a failed fork gives -1 too, so a test
  // for pid > 0 covers both.
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  // Reads byte by byte so that whatever follows the newline stays in the pipe for the next call.
  // The timeout applies to each byte, not to the line. On a timeout, end of file or error the part
  // read so far is returned, looking just like a whole line.
  std::string readLine(int timeoutMs = 5000) {
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0 || ::read(out, &c, 1) != 1) break;
      line += c;
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  // Reads until end of file, which comes once no process holds the write end, normally when the
  // child exits. A pause longer than the timeout also ends it.
  std::string readAll(int timeoutMs = 5000) {
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) break;
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  // Blocks without a time limit, so a child that runs until its stdin closes must have that pipe
  // closed first.
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which no exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

Child Spawn(const std::vector<std::string>& args) {
  int toChild[2];
  int fromChild[2];
  Child child;
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return child;
  child.pid = ::fork();
  // The child puts its pipe ends in place of stdin and stdout. If the program can't be started it
  // leaves with _exit(127), which skips the exit handlers and buffered output copied from the test
  // process; wait() then returns 127.
  if (child.pid == 0) {
    ::dup2(toChild[0], STDIN_FILENO);
    ::dup2(fromChild[1], STDOUT_FILENO);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    // These pointers refer to the strings in program and args, which must stay alive until execv.
    // The list has to end in a null pointer.
    std::vector<char*> argv;
    const std::string program = JEX_BINARY_DIR "/bin/jexsim";
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // The parent has just closed the child's ends. Had it kept the write end of the output pipe,
  // readAll would never see end of file.
  child.in = toChild[1];
  child.out = fromChild[0];
  return child;
}

TEST(jexsim_test, program_announces_the_device_answers_and_sums_up_when_stdin_closes) {
  TempDir dir;
  const std::string link = dir.File("printer");
  Child child = Spawn({"--model", "plain", "--link", link, "--state", "9700"});
  ASSERT_GT(child.pid, 0);
  // This also waits for start-up: the link is read right after, so it must exist by the time the
  // path is printed.
  const std::string device = child.readLine();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  // readlink adds no terminator; the zeroed buffer and the size less one supply it.
  char target[256] = {};
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(device, target);
  {
    // The inner scope closes the host's side of the terminal before stdin is closed.
    PtyHost host(link);
    ASSERT_TRUE(host.isOpen());
    EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:9700,0\n");
    const std::string job = PlainJob();
    ASSERT_TRUE(host.write(UploadCommand(job.size())));
    ASSERT_TRUE(host.write(Packet(0, job)));
    ASSERT_TRUE(host.write(std::string("JEXv3/uploadDidFinish")));
    // The upload command is answered with silence, so the first line to arrive belongs to the
    // packet.
    EXPECT_EQ(host.readLines(1), "ok\n");
  }
  ::usleep(100 * 1000);  // let the finish command be taken before stdin closes
  ::close(child.in);
  const std::string summary = child.readLine();
  EXPECT_NE(summary.find("\"verdict\":\"ok\""), std::string::npos) << summary;
  // The count covers the job alone, without the packet framing. It relies on PlainJob() giving the
  // same text on each call.
  EXPECT_NE(summary.find("\"bytes\":" + std::to_string(PlainJob().size())), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"packets\":1"), std::string::npos) << summary;
  EXPECT_EQ(child.wait(), 0);
  EXPECT_FALSE(FileExists(link));  // the symlink goes with the program
}

TEST(jexsim_test, program_help_and_bad_options) {
  Child help = Spawn({"--help"});
  EXPECT_EQ(help.readAll(), jex::sim::kHelpText);
  ::close(help.in);
  EXPECT_EQ(help.wait(), 0);

  Child bad = Spawn({"--model", "huge"});
  ::close(bad.in);
  // 2 marks a refused command line and can't be mistaken for the 127 of a program that failed to
  // start.
  EXPECT_EQ(bad.wait(), 2);
}

}  // namespace
}  // namespace jex::test
#endif
