#pragma once
// A printer for the benchmarks that drive PrintFile through the exports: on
// the master side of a pseudo-terminal it answers the status query of
// InitializePrint, then reads and drops every byte, so the process holds
// nothing of what it is sent. When the upload command arrives it calls a
// function of the benchmark's (on the printer's thread), which can also ask
// it to hang up, so that the upload ends at once. POSIX only.
#include <atomic>
#include <functional>
#include <thread>

#include "support/pty_pair.h"

namespace jex::test {

class DrainingPrinter {
 public:
  // `onUpload` answers true to hang up.
  DrainingPrinter(PtyPair& pty, std::function<bool()> onUpload);
  ~DrainingPrinter();
  DrainingPrinter(const DrainingPrinter&) = delete;
  DrainingPrinter& operator=(const DrainingPrinter&) = delete;

  bool sawUpload() const { return sawUpload_; }

 private:
  void Run();

  PtyPair& pty_;
  std::function<bool()> onUpload_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> sawUpload_{false};
  std::thread thread_;
};

}  // namespace jex::test
