#pragma once
// The virtual printer: a firmware stand-in on a new pseudo-terminal. It frames
// the commands and packets that the host writes to the terminal's slave side,
// answers them as the configured model would, and records what it received.
// Every member may be called from any thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jexsim/report.h"
#include "jexsim/settings.h"

namespace jex::sim {

class Simulator {
 public:
  explicit Simulator(Settings settings = {});
  ~Simulator();  // stops
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens a pseudo-terminal in raw mode and starts answering on it. False (with
  // the reason in `error`) when the terminal cannot be made or it already runs.
  bool start(std::string* error = nullptr);
  // Stops answering, closes the terminal and removes the symlink. Idempotent.
  void stop();
  // True between start() and stop() unless the terminal was hung up.
  bool running() const;

  // The slave side's path, for example "/dev/pts/3"; empty before start().
  std::string devicePath() const;
  // Makes `path` a symlink to the device (replacing an older symlink there);
  // it is removed again by stop() or a hang-up.
  bool makeSymlink(const std::string& path, std::string* error = nullptr);

  // Changes the behaviour; takes effect from the next event.
  void update(const std::function<void(Settings&)>& change);
  Settings settings() const;
  // Closes the terminal now, as a hang-up fault would.
  void hangUp();

  std::vector<ReceivedCommand> commands() const;
  std::vector<UploadReport> uploads() const;  // in arrival order; the last one may be in progress
  UploadReport lastUpload() const;            // an empty report when nothing was uploaded
  Counters counters() const;
  std::string summaryJson() const;

  // Waits until `done` holds for the counters (checked on every event) or the
  // time-out passes; gives the last result of `done`.
  bool waitUntil(const std::function<bool(const Counters&)>& done, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace jex::sim
