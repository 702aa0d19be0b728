#pragma once
// Programs the server tests run: `jexprint serve` itself, and curl.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace jexprint::test {

// A program with our environment plus `env`, its standard output read
// through a pipe and its standard error kept in a file.
class Subprocess {
 public:
  Subprocess() = default;
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& stderrFile);
  // The next line of standard output; false after `timeoutMs` or at its end.
  bool ReadLine(std::string& line, int timeoutMs);
  // Everything on standard output until the program closes it.
  std::string ReadAll(int timeoutMs);
  // Sends the signal and waits for the exit: the exit code, 128 + signal
  // number for a signal, -1 when it did not end within `timeoutMs` (it is
  // killed then).
  int Stop(int signal, int timeoutMs);
  int Wait(int timeoutMs);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

struct ProgramResult {
  int code = -1;
  std::string out;
};

// Runs a program to its end (killed after `timeoutMs`).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {}, int timeoutMs = 120000);
// curl from the system, with -s; the last line of its output is the HTTP
// status when the arguments end with -w '\n%{http_code}' (curl_reply.h reads it).
ProgramResult Curl(const std::vector<std::string>& args, int timeoutMs = 120000);
// The number of threads of a running process (/proc/<pid>/status).
int ThreadCount(pid_t pid);

}  // namespace jexprint::test
