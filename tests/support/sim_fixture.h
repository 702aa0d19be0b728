#pragma once
// The virtual printer for tests: starts the in-process simulator on a fresh
// pseudo-terminal, gives its device path, lets a test change its behaviour while
// it runs, and gives what it received. Only where the simulator is built
// (JEX_HAVE_SIM, Linux).
#if defined(JEX_HAVE_SIM)
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "jexsim/report.h"
#include "jexsim/settings.h"
#include "jexsim/simulator.h"

namespace jex::test {

// The 32-character job key the tests encrypt and decrypt 3w jobs with.
inline constexpr char kSimJobKey[] = "TestKey-3w-0123456789-abcdefghij";
static_assert(sizeof(kSimJobKey) == 33);

// Settings for one of the named models (plain, duo, encoding, professional,
// plus, super), with kSimJobKey as the job key.
jex::sim::Settings SimModel(const std::string& name);

class SimPrinter {
 public:
  // Starts the simulator; a failure to start is a test failure, and leaves
  // devicePath() empty.
  explicit SimPrinter(jex::sim::Settings settings = SimModel("plain"));
  ~SimPrinter();
  SimPrinter(const SimPrinter&) = delete;
  SimPrinter& operator=(const SimPrinter&) = delete;

  // The slave side, for example "/dev/pts/4".
  const std::string& devicePath() const { return devicePath_; }
  // The port name the library takes for it, for example "pts/4".
  std::string portName() const;

  void setState(int state);
  void setFaults(std::vector<jex::sim::Fault> faults);
  void addFault(const jex::sim::Fault& fault);
  void change(const std::function<void(jex::sim::Settings&)>& edit);
  void hangUp() { sim_.hangUp(); }

  // Waits (at most `timeout`) until `count` uploads have ended in any way:
  // finished, abandoned, refused or hung up. False on time-out.
  bool waitForUploadsEnded(unsigned count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until `done` holds for the counters; false on time-out.
  bool waitFor(const std::function<bool(const jex::sim::Counters&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

  jex::sim::UploadReport lastUpload() const { return sim_.lastUpload(); }
  std::vector<jex::sim::UploadReport> uploads() const { return sim_.uploads(); }
  std::vector<jex::sim::ReceivedCommand> commands() const { return sim_.commands(); }
  jex::sim::Counters counters() const { return sim_.counters(); }
  std::string summaryJson() const { return sim_.summaryJson(); }
  jex::sim::Simulator& simulator() { return sim_; }

 private:
  jex::sim::Simulator sim_;
  std::string devicePath_;
};

}  // namespace jex::test
#endif
