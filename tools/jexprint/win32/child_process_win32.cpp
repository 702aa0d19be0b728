#include "child_process.h"

namespace jexprint {

// The virtual printer runs on a Linux pseudo-terminal only.
std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>&,
                                                  std::string& error) {
  error = "cannot run '" + program + "': the virtual printer runs on Linux only";
  return nullptr;
}

}  // namespace jexprint
