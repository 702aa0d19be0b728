/*
 * Runs a simulated printer inside the test process and passes the test's changes and waits on to
 * it. SimModel builds the settings, the constructor starts the simulator and keeps its device
 * path, and the destructor stops it. Changes to a running printer go through the simulator's
 * update, and waits through its waitUntil with a condition on the counters.
 */
#include "support/sim_fixture.h"

#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <utility>

namespace jex::test {

jex::sim::Settings SimModel(const std::string& name) {
  using jex::sim::JobFormat;
  using jex::sim::ModelKind;
  jex::sim::Settings settings;
  settings.key = kSimJobKey;
  const jex::sim::Cartridge second{'A', '1', 'B'};
  if (name == "plain") {
    settings.expectedJob = JobFormat::Plain;
  } else if (name == "duo") {
    settings.expectedJob = JobFormat::Plain;
    settings.cartridges.push_back(second);
  } else if (name == "encoding") {
    settings.expectedJob = JobFormat::Encrypted;
  } else if (name == "professional") {
    settings.expectedJob = JobFormat::Encrypted;
    settings.cartridges.push_back(second);
  } else if (name == "plus") {
    settings.model = ModelKind::Plus;
    settings.expectedJob = JobFormat::Plain;
  } else if (name == "super") {
    settings.model = ModelKind::Super;
    settings.expectedJob = JobFormat::Encrypted;
  } else {
    // Marks the test as failed but does not end it; the caller still gets default settings with
    // the job key.
    ADD_FAILURE() << "no simulated model named " << name;
  }
  return settings;
}

SimPrinter::SimPrinter(jex::sim::Settings settings) : sim_(std::move(settings)) {
  std::string error;
  if (!sim_.start(&error)) {
    ADD_FAILURE() << "the simulator did not start: " << error;
    return;
  }
  devicePath_ = sim_.devicePath();
}

SimPrinter::~SimPrinter() { sim_.stop(); }

std::string SimPrinter::portName() const {
  const std::string prefix = "/dev/";
  // "/dev/pts/4" becomes "pts/4"; a path without the prefix, such as the empty one after a failed
  // start, is returned unchanged.
  return devicePath_.compare(0, prefix.size(), prefix) == 0 ? devicePath_.substr(prefix.size()) : devicePath_;
}

void SimPrinter::setState(int state) {
  sim_.update([state](jex::sim::Settings& s) { s.statusState = state; });
}

void SimPrinter::setFaults(std::vector<jex::sim::Fault> faults) {
  sim_.update([&faults](jex::sim::Settings& s) { s.faults = std::move(faults); });
}

void SimPrinter::addFault(const jex::sim::Fault& fault) {
  sim_.update([&fault](jex::sim::Settings& s) { s.faults.push_back(fault); });
}

void SimPrinter::change(const std::function<void(jex::sim::Settings&)>& edit) { sim_.update(edit); }

bool SimPrinter::waitForUploadsEnded(unsigned count, std::chrono::milliseconds timeout) {
  // Compares with the counter itself, not its growth since the call, so waiting for a second
  // upload takes a count of 2.
  return sim_.waitUntil([count](const jex::sim::Counters& c) { return c.uploadsEnded >= count; }, timeout);
}

bool SimPrinter::waitFor(const std::function<bool(const jex::sim::Counters&)>& done,
                         std::chrono::milliseconds timeout) {
  return sim_.waitUntil(done, timeout);
}

}  // namespace jex::test
#endif
