#pragma once
// A virtual printer (jexsim) registered in a fresh device tree, for running
// jexprint against it as a subprocess.
#ifndef _WIN32
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "process_run.h"
#include "support/temp_dir.h"

namespace jexprint::test {

struct SimPrinter {
  jex::test::TempDir dir;
  std::unique_ptr<ChildProcess> sim;
  std::string device;
  std::map<std::string, std::string> vars;  // JEX_DEVICE_TREE, JEX_SYSTEM_DIR, JEX_HOST_DIR, TMPDIR

  // The model by its catalogue name; `simArgs` go to jexsim. With `withKey`
  // the printer and the tree share a job key of the test's own.
  bool Start(const std::string& modelName, const std::vector<std::string>& simArgs, bool withKey);
  std::string tree() const { return dir.File("tree"); }
  std::string tmp() const { return dir.File("tmp"); }
  // Ends the virtual printer; its closing summary line and the rest of its output.
  std::string Finish();
};

// The virtual printer's summary line in `text` (the last line beginning with
// '{"verdict"'), or empty.
std::string SummaryLine(const std::string& text);

// jexprint with `args`, run to its end against the printer (its device tree
// and folders).
Ran Jexprint(const SimPrinter& printer, std::vector<std::string> args);

// Whether the virtual printer is built; `why` says what is missing when not.
bool Ready(std::string& why);

// A job of about `bytes` bytes, made of the sample job repeated.
std::string WriteJobOfSize(const jex::test::TempDir& dir, const std::string& name, std::size_t bytes);

}  // namespace jexprint::test
#endif
