#pragma once
// Ctrl-C while a job runs: the first one is counted so that the tool can send
// the cancel query; a second one ends the program at once.
namespace jexprint {

class InterruptScope {
 public:
  InterruptScope();   // installs the handler
  ~InterruptScope();  // restores the default
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  static bool interrupted();
};

}  // namespace jexprint
