/*
 * Runs a program as a child process and gathers its stdout and stderr in one string. Start forks
 * onto a pipe or a pseudo-terminal and keeps the pid and the descriptor to read from, which the
 * other methods need. WaitFor and Finish both pull output through ReadSome under one fixed
 * deadline, and Finish also reaps the child. RunToEnd wraps that sequence for callers that only
 * want the exit code and the text.
 */
#ifndef _WIN32
#include "process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace jexprint::test {

namespace {

// In the child, before exec: the environment, the umask, the user.
[[noreturn]] void Exec(const Launch& launch) {
  for (const auto& [name, value] : launch.env) setenv(name.c_str(), value.c_str(), 1);
  if (launch.umask >= 0) umask(static_cast<mode_t>(launch.umask));
  if (launch.user != 0) {
    // Groups and gid go first: after setuid the process no longer has the right to change them.
    if (setgroups(0, nullptr) != 0 || setgid(launch.user) != 0 || setuid(launch.user) != 0) _exit(126);
  }
  // The pointers refer to launch's own strings, which must stay unchanged until execv.
  std::vector<char*> argv = {const_cast<char*>(launch.program.c_str())};
  for (const auto& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(launch.program.c_str(), argv.data());
  // Reached only when execv fails; _exit skips the exit handlers and stdio buffers inherited from
  // the test.
  _exit(127);
}

}  // namespace

Running::~Running() {
  // Finish sets pid_ to -1 after reaping, so a pid the system may have reused is not killed here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

bool Running::Start(const Launch& launch) {
  if (launch.terminal) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = launch.columns;
    int master = -1;
    pid_ = forkpty(&master, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) Exec(launch);
    fd_ = master;
    return true;
  }
  int out[2], in[2];
  if (pipe(out) != 0) return false;
  if (pipe(in) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    // A write end of its own stdin left open in the child would keep that stdin from ever ending.
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    Exec(launch);
  }
  // While the parent holds this write end, reading out[0] cannot reach the end of the output.
  close(out[1]);
  close(in[0]);
  if (!launch.input.empty()) {
    const ssize_t ignored = write(in[1], launch.input.data(), launch.input.size());
    (void)ignored;
  }
  close(in[1]);
  fd_ = out[0];
  return true;
}

// Appends at most one chunk; timeout, end of output and errors all answer false.
bool Running::ReadSome(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  // A terminal's master reads EIO once the child side is closed.
  if (n <= 0) return false;
  text_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool Running::WaitFor(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    // Searches everything not yet consumed, so text split across two reads is still found.
    const auto at = text_.find(text, consumed_);
    if (at != std::string::npos) {
      consumed_ = at + text.size();
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Only the time left is passed on, so steady output cannot stretch the deadline.
    if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
  }
}

void Running::Type(const std::string& bytes) {
  const ssize_t ignored = write(fd_, bytes.data(), bytes.size());
  (void)ignored;
}

void Running::Resize(unsigned short columns) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  ioctl(fd_, TIOCSWINSZ, &size);
}

// Reaches the child alone, whereas a typed Ctrl-C goes to the whole foreground group.
void Running::Signal(int signal) { kill(pid_, signal); }

int Running::Finish(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !ReadSome(static_cast<int>(left))) break;
  }
  // The output ends a little before the process has exited.
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL cannot be caught, so the blocking wait that follows ends.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Ran RunToEnd(const Launch& launch, int timeoutMs) {
  Running run;
  Ran ran;
  if (!run.Start(launch)) return ran;
  ran.code = run.Finish(timeoutMs);
  ran.text = run.text();
  return ran;
}

std::vector<std::string> LeftBehind(const std::string& tmp) {
  std::vector<std::string> found;
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty list instead of an exception.
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("jexprint-job-", 0) == 0 || name.rfind("jexprint-sim-", 0) == 0) found.push_back(name);
  }
  return found;
}

}  // namespace jexprint::test
#endif
