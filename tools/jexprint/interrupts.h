#pragma once
// Ctrl-C, SIGTERM and SIGHUP while jexprint runs.
//
// A command that can wind down properly (print, demo) takes an
// InterruptScope: the first signal is then only noted, and the command polls
// for it and cancels the job. A second signal, or a first one while no
// command takes them, runs the exit cleanups (removing private copies of
// jobs, stopping the virtual printer) and ends the program at once with
// 128 + the signal's number. The cleanups are registered by the objects that
// own what must go, for as long as they own it.
#include <functional>
#include <list>

namespace jexprint {

// Takes the signals for the whole process. Called once by main before any
// thread starts; without it (in the tests) signals keep their defaults and
// interrupted() stays false.
void InstallSignalHandling();

class InterruptScope {
 public:
  // `quitNote`: the line written when a second signal ends the program.
  explicit InterruptScope(const char* quitNote);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // A signal has arrived since the scope began.
  static bool interrupted();
  // Its number (SIGINT, SIGTERM, SIGHUP), 0 before one arrived.
  static int signalNumber();
};

// Work that must be done when a signal ends the program; runs on the
// signal-handling thread, so it must not wait for the command's threads.
class ExitCleanup {
 public:
  explicit ExitCleanup(std::function<void()> work);
  ~ExitCleanup();
  ExitCleanup(const ExitCleanup&) = delete;
  ExitCleanup& operator=(const ExitCleanup&) = delete;

 private:
  std::list<std::function<void()>>::iterator entry_;
};

// Used by the platform part: what to do with a signal that has arrived.
// Answers true when it was noted for the command; otherwise the cleanups have
// run and the caller ends the program with 128 + `signal`.
bool TakeSignal(int signal);

}  // namespace jexprint
