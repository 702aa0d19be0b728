#include "interrupts.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace jexprint {

namespace {

// Leaked on purpose: the signal thread may use them while static objects are
// destroyed at exit.
std::mutex& Lock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::list<std::function<void()>>& Cleanups() {
  static auto* cleanups = new std::list<std::function<void()>>;
  return *cleanups;
}

std::atomic<int> scopes{0};
std::atomic<int> noted{0};  // the first signal's number while a scope is open
const char* quitNote = nullptr;

}  // namespace

InterruptScope::InterruptScope(const char* note) {
  std::lock_guard<std::mutex> hold(Lock());
  quitNote = note;
  noted = 0;
  ++scopes;
}

InterruptScope::~InterruptScope() {
  std::lock_guard<std::mutex> hold(Lock());
  --scopes;
}

bool InterruptScope::interrupted() { return noted.load() != 0; }

int InterruptScope::signalNumber() { return noted.load(); }

ExitCleanup::ExitCleanup(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(Lock());
  entry_ = Cleanups().insert(Cleanups().end(), std::move(work));
}

ExitCleanup::~ExitCleanup() {
  std::lock_guard<std::mutex> hold(Lock());
  Cleanups().erase(entry_);
}

bool TakeSignal(int signal) {
  // Held until the program ends, so that no cleanup's owner goes away
  // while its cleanup runs.
  Lock().lock();
  if (scopes.load() > 0 && noted.load() == 0) {
    noted = signal;
    Lock().unlock();
    return true;
  }
  if (scopes.load() > 0 && quitNote) std::fprintf(stderr, "\njexprint: %s\n", quitNote);
  // The newest first: a folder's contents go before the folder's owner.
  for (auto it = Cleanups().rbegin(); it != Cleanups().rend(); ++it) {
    try {
      (*it)();
    } catch (...) {
      // The others still run; the program ends either way.
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return false;
}

}  // namespace jexprint
