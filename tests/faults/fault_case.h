#pragma once
// One printer fault run through the exported functions against the virtual
// printer: open the printer, optionally print a job, optionally ask one query,
// close it. Every call runs on a worker thread with a generous bound, and the
// run checks the results, the job state, the log, the answer text, the
// process's descriptors and threads, the job file and the merged
// configuration cache.
#if defined(JEX_HAVE_SIM)
#include <cstdint>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "jexsim/report.h"
#include "jexsim/settings.h"

namespace jex::test {

// Keys of the queries a case may ask.
inline constexpr char16_t kJobStatus[] = u"\\Printer.3DPrint:JobStatus";
inline constexpr char16_t kJobCancel[] = u"\\Printer.3DPrint:JobCancel";
inline constexpr char16_t kCapabilities[] = u"\\Printer.3DPrint:GetDeviceCapabilities";

// The completed text of the status table.
inline constexpr char16_t kCompleted[] = u"{\"Status\": \"Completed\"}";

struct FaultCase {
  const char* name;
  const char* kind = "plain";
  // The printer as it starts: its faults and any other change to the model's
  // settings.
  std::vector<jex::sim::Fault> faults;
  std::function<void(jex::sim::Settings&)> printer;

  int32_t open = 0;  // InitializePrint's result

  // PrintFile of a job of `layers` layers; 0: no job. The job states the
  // transfer may end in (a hang-up races the host's writes, so some faults
  // allow more than one).
  int layers = 0;
  int32_t jobNumber = 7;
  std::vector<int32_t> jobStates;
  std::optional<jex::sim::UploadEnd> upload;  // how the printer saw the upload end

  // The printer's change after the job (or after the open), before the query.
  std::function<void(jex::sim::Settings&)> beforeQuery;
  const char16_t* query = nullptr;  // nullptr: no query
  int32_t queryResult = 0;
  // The expected answer; nullptr with the capabilities key: the cached text.
  const char16_t* answer = nullptr;
  std::optional<int32_t> jobStateAfterQuery;
  // The capabilities query merges afresh and replaces the cache entry.
  bool cacheReplaced = false;
  // A second InitializePrint after beforeQuery, and its result (nullopt: none).
  std::optional<int32_t> reopen;

  std::vector<std::string> logHas;
  std::vector<std::string> logLacks;
};

// Test output names a case by its name.
inline void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// Runs the case and reports every difference as a test failure. A call that
// does not return within its bound ends the process with a message: the hung
// call still owns the context, so nothing after it could run safely.
void RunFaultCase(const FaultCase& c);

// A fault of `kind` at `at`; `text` for replies and garbage.
jex::sim::Fault FaultAt(jex::sim::FaultKind kind, jex::sim::Event at, std::string text = {}, int64_t packet = -1);

}  // namespace jex::test
#endif
