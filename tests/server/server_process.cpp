// Linux only, like the print server.
#ifndef _WIN32
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <thread>

// Runs a child program with its standard output on a pipe and its standard error in a file, and
// lets tests read lines, collect the rest, signal it and fetch its exit code under time limits.
// Start comes first; ReadLine and ReadAll share buffer_, so bytes read past one line are kept for
// the next call. Wait reaps the child and resets pid_ to -1, after which Stop and the destructor
// send no signal. RunProgram and Curl wrap the whole sequence for programs that end by themselves.
extern char** environ;

namespace jexprint::test {

namespace {

using Clock = std::chrono::steady_clock;

// Goes negative once the deadline has passed. Callers test for that before poll, which takes a
// negative timeout as waiting forever.
int LeftMs(Clock::time_point deadline) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

}  // namespace

Subprocess::~Subprocess() {
  if (pid_ > 0) Stop(SIGKILL, 5000);
  if (out_ >= 0) close(out_);
}

bool Subprocess::Start(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& stderrFile) {
  // Everything the child needs is made before the fork: the tests' process
  // has threads, and the child may only make async-signal-safe calls.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Inherited entries that env overrides are left out, so each overridden name reaches the child
    // once, with the new value.
    if (!env.count(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers refer into the strings of environment, so they are taken only after its last
  // push_back, which could move them.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const char* errPath = stderrFile.empty() ? "/dev/null" : stderrFile.c_str();

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copy, so standard output survives the exec while both
    // original pipe ends close.
    dup2(fds[1], STDOUT_FILENO);
    const int err = open(errPath, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) dup2(err, STDERR_FILENO);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, STDIN_FILENO);
    execvpe(program.c_str(), argv.data(), envp.data());
    // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent; 127 is the shell's code for a command not found.
    _exit(127);
  }
  // While the parent held this write end, reads would never see end of file.
  close(fds[1]);
  out_ = fds[0];
  return true;
}

bool Subprocess::ReadLine(std::string& line, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const auto end = buffer_.find('\n');
    if (end != std::string::npos) {
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    }
    pollfd p{out_, POLLIN, 0};
    const int left = LeftMs(deadline);
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    // At end of output an unfinished last line stays in buffer_, where ReadAll still returns it.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::string Subprocess::ReadAll(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out_ >= 0) {
    pollfd p{out_, POLLIN, 0};
    const int left = LeftMs(deadline);
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  std::string all;
  all.swap(buffer_);
  return all;
}

int Subprocess::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  // WNOHANG with short sleeps lets the deadline be checked, which a blocking waitpid would not.
  while (waitpid(pid_, &status, WNOHANG) != pid_) {
    if (LeftMs(deadline) <= 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      // A reaped process id can be reused by the system, so it must not be signalled again.
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by signal follows the shell's convention: SIGKILL, 9, gives 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int Subprocess::Stop(int signal, int timeoutMs) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  return Wait(timeoutMs);
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, int timeoutMs) {
  Subprocess process;
  ProgramResult result;
  if (!process.Start(program, args, env, "")) return result;
  // Output is drained before waiting, because a child that fills the pipe would block and not
  // exit. Each step has its own timeoutMs.
  result.out = process.ReadAll(timeoutMs);
  result.code = process.Wait(timeoutMs);
  return result;
}

ProgramResult Curl(const std::vector<std::string>& args, int timeoutMs) {
  std::vector<std::string> all = {"-s", "--max-time", std::to_string(timeoutMs / 1000)};
  all.insert(all.end(), args.begin(), args.end());
  // The extra five seconds let curl's own limit end the transfer first, so its exit code is kept.
  return RunProgram("curl", all, {}, timeoutMs + 5000);
}

int ThreadCount(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

}  // namespace jexprint::test
#endif  // _WIN32
