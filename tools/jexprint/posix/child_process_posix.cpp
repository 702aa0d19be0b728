/*
 * Runs a program as a child process with its standard input and output on pipes. Start forks it
 * and returns an object that owns the process id and this side's two pipe ends. ReadLine takes
 * lines from a buffer that ReadSome fills; Finish closes the input, drains that same buffer and
 * reaps the child. Only the process id is atomic, so the buffer and the descriptors need one
 * thread at a time.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "child_process.h"

namespace jexprint {

namespace {

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  ~PosixChild() override {
    std::string ignored;
    // The id is still positive only if Finish has not reaped the child; without this the child
    // would be left running or as a zombie.
    if (pid_.load() > 0) Finish(ignored, 2000);
  }

  bool ReadLine(std::string& line, int timeoutMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      // The buffer is searched before the clock is looked at, since one read can bring several
      // lines: these are handed out even with a timeout of 0 or after the output has ended. A last
      // line without a newline stays in the buffer and comes out through Finish.
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        buffer_.erase(0, end + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
  }

  void Terminate() override {
    const pid_t pid = pid_.load();
    if (pid > 0) kill(pid, SIGTERM);
  }

  int Finish(std::string& rest, int timeoutMs) override {
    // Closing the pipe gives the child end of file on its standard input, the cue for a program
    // that reads to the end.
    if (input_ >= 0) {
      close(input_);
      input_ = -1;
    }
    // One deadline covers both the draining and the wait for the exit: with 2000 ms, a drain of
    // 1500 ms leaves 500 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) break;
    }
    rest = buffer_;
    buffer_.clear();
    if (output_ >= 0) {
      close(output_);
      output_ = -1;
    }
    const pid_t pid = pid_.load();
    if (pid <= 0) return -1;
    int status = 0;
    pid_t done = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      // The answer is 0 while the child runs, its id once it has ended and -1 on an error.
      done = waitpid(pid, &status, WNOHANG);
      if (done != 0) break;
      usleep(20000);
    }
    if (done == 0) {
      // SIGKILL cannot be caught or ignored, so the wait below, which has no time limit, is for a
      // process already being ended.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      pid_ = -1;
      return -1;
    }
    pid_ = -1;
    // A child ended by a signal has no exit code and gives -1.
    return (done > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Appends what arrives within `timeoutMs`; false at the end of the output.
  bool ReadSome(int timeoutMs) {
    if (output_ < 0) return false;
    pollfd poller{output_, POLLIN, 0};
    const int ready = poll(&poller, 1, timeoutMs);
    // An interrupted call counts as progress: the callers work out the time left and try again.
    if (ready < 0 && errno == EINTR) return true;
    // A timeout also gives false but leaves output_ open; the end of the output or a read error
    // closes it and sets -1.
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
      close(output_);
      output_ = -1;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::atomic<pid_t> pid_;
  int input_;
  int output_;
  std::string buffer_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                  std::string& error) {
  // Checked before the fork because a failing execv can only show itself later, as exit code 127.
  if (access(program.c_str(), X_OK) != 0) {
    error = "cannot run '" + program + "': " + std::strerror(errno);
    return nullptr;
  }
  int toChild[2], fromChild[2];
  // The child must not keep the original pipe ends: holding the write end of its own input, it
  // would never see end of file there. The copies dup2 makes do not carry the close-on-exec flag
  // and so survive execv.
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    close(toChild[0]);
    close(toChild[1]);
    return nullptr;
  }
  // The array holds bare pointers into the caller's strings, starts with the program itself and
  // must end with a null pointer for execv.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A session of its own: Ctrl-C on jexprint's terminal reaches jexprint
    // only, which then winds the child down itself. The signals jexprint
    // takes on a thread of its own are blocked; the child gets them back.
    setsid();
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    execv(program.c_str(), argv.data());
    // _exit leaves out the exit handlers and the flushing of buffers copied from the parent, which
    // exit would run a second time.
    _exit(127);
  }
  close(toChild[0]);
  // While this process held a write end too, reading the child's output would never reach its end.
  close(fromChild[1]);
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(toChild[1]);
    close(fromChild[0]);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, toChild[1], fromChild[0]);
}

}  // namespace jexprint
