#pragma once
// A second host on the same machine: the end-to-end host program (jexhost) in
// a process of its own, with a virtual printer and a device tree of its own,
// as a second print server or spooler would run beside the first.
#if defined(JEX_HAVE_SIM)
#include <string>

#include "support/sim_fixture.h"

namespace jex::test {

class SecondHost {
 public:
  // `workDir` receives the host's device tree, configuration and output.
  SecondHost(const std::string& kind, const std::string& workDir);

  // Runs the host on `jobPath` (opening the printer, the capabilities query,
  // PrintFile, one status query, closing) and waits for it to end; answers its
  // exit status, -1 when it could not be started.
  int Print(const std::string& jobPath);

  SimPrinter& sim() { return sim_; }
  // What the host program printed, for failure messages.
  std::string output() const;

 private:
  std::string workDir_;
  SimPrinter sim_;
};

}  // namespace jex::test
#endif
