/*
 * Counts SIGINT and SIGTERM in one shared counter while an InterruptScope lives, so one of each
 * also ends the program.
 */
#include "interrupt_flag.h"

#include <csignal>
#include <cstdlib>

namespace jexprint {

namespace {

volatile std::sig_atomic_t interruptCount = 0;

extern "C" void OnInterrupt(int) {
  interruptCount = interruptCount + 1;
  if (interruptCount >= 2) std::_Exit(130);
  // Some systems reset a handler to the default on delivery, so it is installed again.
  std::signal(SIGINT, OnInterrupt);
}

}  // namespace

InterruptScope::InterruptScope() {
  interruptCount = 0;
  std::signal(SIGINT, OnInterrupt);
#ifdef SIGTERM
  std::signal(SIGTERM, OnInterrupt);
#endif
}

InterruptScope::~InterruptScope() {
  std::signal(SIGINT, SIG_DFL);
#ifdef SIGTERM
  std::signal(SIGTERM, SIG_DFL);
#endif
}

bool InterruptScope::interrupted() { return interruptCount > 0; }

}  // namespace jexprint
