#pragma once
// One attached printer for end-to-end tests through the exported functions:
// the virtual printer of a model on a pseudo-terminal, the device tree that
// names its port, the system directory with its configuration, the job key, and
// a log file of the test's own. Only where the simulator is built.
#if defined(JEX_HAVE_SIM)
#include <memory>
#include <string>

#include "support/scoped_env.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace jex::test {

struct RigModel {
  std::string kind;        // plain, duo, encoding, professional, plus, super
  std::string vidpid;      // the catalogue entry
  std::string hardwareId;
};
// The sample catalogue's entry of each kind.
RigModel RigModelOf(const std::string& kind);

class PrinterRig {
 public:
  explicit PrinterRig(const std::string& kind, jex::sim::Settings settings);
  explicit PrinterRig(const std::string& kind);
  ~PrinterRig();

  SimPrinter& sim() { return *sim_; }
  const TempDir& dir() const { return dir_; }
  const RigModel& model() const { return model_; }
  // The names the host passes to InitializePrint.
  std::u16string printerName() const { return u"JEX Test Printer"; }
  std::u16string portName() const { return u"USB001"; }
  // The device path the device tree names: a symlink in the rig's directory to
  // the virtual printer's terminal. It goes away when the printer hangs up, so
  // an unplugged printer stays absent even when another test's terminal later
  // gets the same /dev/pts number.
  std::string devicePath() const { return dir_.File("ttyJEX0"); }
  // The configuration file the device tree names.
  std::string configPath() const;
  // A job file in the rig's directory, written from `text`; its path as the
  // host's 260-unit buffer.
  std::u16string WriteJob(const std::string& name, const std::string& text) const;
  // The log so far, as UTF-8 (closes and reopens nothing).
  std::string Log() const;
  // The log file the configuration names, in the rig's directory.
  std::string logPath() const { return dir_.File("jexserial.log"); }
  // Replaces every `from` in the configuration file by `to` (before the
  // printer is opened: the library reads it there).
  void RewriteConfig(const std::string& from, const std::string& to) const;

 private:
  TempDir dir_;
  RigModel model_;
  std::unique_ptr<SimPrinter> sim_;
  std::unique_ptr<ScopedEnv> tree_;
  std::unique_ptr<ScopedEnv> system_;
};

// A small G-code job: a 30-line start-up block with a prime line, then
// `layers` layers of moves about the centre of a 140 mm bed.
std::string SampleJob(int layers = 3);
// A sample job of at least `bytes` bytes.
std::string SampleJobOfSize(size_t bytes);

}  // namespace jex::test
#endif
