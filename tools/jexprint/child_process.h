#pragma once
// A child program with a pipe to its stdin and one from its stdout (its stderr
// is ours), in a session of its own. The demo runs the virtual printer this way.
#include <memory>
#include <string>
#include <vector>

namespace jexprint {

class ChildProcess {
 public:
  // Starts `program` with `args`. Null with `error` set when it cannot start.
  static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& args,
                                             std::string& error);
  virtual ~ChildProcess() = default;
  // The next line of its stdout, without the line end; false at its end or
  // after `timeoutMs` without a whole line.
  virtual bool ReadLine(std::string& line, int timeoutMs) = 0;
  // Closes its stdin (the sign to finish), reads the rest of its stdout and
  // waits for it to exit (killing it after `timeoutMs`). Its exit code, or -1
  // when it was killed or did not start.
  virtual int Finish(std::string& restOfOutput, int timeoutMs) = 0;
  // Asks it to stop (SIGTERM) without waiting; safe from another thread.
  virtual void Terminate() = 0;
};

}  // namespace jexprint
