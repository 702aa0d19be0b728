#pragma once
// jexprint (or another program) as a child process, the way a user runs it:
// on a pipe, or on a pseudo-terminal of its own whose line discipline turns
// a typed Ctrl-C into SIGINT for the foreground process group. Its output is
// read as it comes; the environment, the umask and the user can be set.
#ifndef _WIN32
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace jexprint::test {

struct Launch {
  std::string program = JEXPRINT_PROGRAM;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // set on top of the test's own environment
  bool terminal = false;                   // a pseudo-terminal instead of a pipe
  unsigned short columns = 80;             // the terminal's width
  int umask = -1;                          // -1: the test's own
  uid_t user = 0;                          // 0: the test's own; otherwise run as this uid and gid
  std::string input;                       // written to stdin (a pipe) before it is closed
};

class Running {
 public:
  Running() = default;
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool Start(const Launch& launch);
  // Reads until `text` has arrived after what earlier waits consumed; false
  // at the end of the output or after `timeoutMs`.
  bool WaitFor(const std::string& text, int timeoutMs);
  // Types on the terminal (Ctrl-C is "\x03").
  void Type(const std::string& bytes);
  void Resize(unsigned short columns);
  void Signal(int signal);
  // Reads the rest of the output; the exit code, or -1 when the program did
  // not end within `timeoutMs` (it is then killed) or died of a signal.
  int Finish(int timeoutMs);
  const std::string& text() const { return text_; }
  pid_t pid() const { return pid_; }

 private:
  bool ReadSome(int timeoutMs);

  pid_t pid_ = -1;
  int fd_ = -1;  // the terminal's master side, or the read end of the pipe
  std::string text_;
  std::size_t consumed_ = 0;
};

// Runs to the end and answers the exit code and everything written.
struct Ran {
  int code = -1;
  std::string text;
};
Ran RunToEnd(const Launch& launch, int timeoutMs = 120000);

// The folders a run leaves under `tmp`: private job copies and simulated
// printers' trees (jexprint-job-*, jexprint-sim-*).
std::vector<std::string> LeftBehind(const std::string& tmp);

}  // namespace jexprint::test
#endif
