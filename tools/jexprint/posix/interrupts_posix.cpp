// The signals are blocked in every thread and taken by one thread of their
// own with sigwait, so that what a signal sets off (a note for the command,
// or the cleanups and the exit) runs as ordinary code, not in a handler.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "interrupts.h"

namespace jexprint {

namespace {

sigset_t TakenSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void InstallSignalHandling() {
  const sigset_t set = TakenSignals();
  // Threads started later (the upload) inherit the mask; child programs get
  // the defaults back before they start (child_process_posix.cpp).
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    while (true) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (!TakeSignal(signal)) _exit(128 + signal);
    }
  }).detach();
}

}  // namespace jexprint
