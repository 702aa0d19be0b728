#pragma once
// After the job has gone out: the printer's state until it reports the end of
// the job, with the time it has been working and, for models that report
// them, its temperatures. Ctrl-C there cancels the job.
#include <string>

#include "capability_summary.h"
#include "commands.h"
#include "printer_session.h"

namespace jexprint {

struct FollowSettings {
  int timeoutSeconds = 0;      // give up after this long without a final state; 0: wait
  bool cancelled = false;      // the job was cancelled already (during the upload)
  bool temperatures = false;   // the model reports temperatures: ask again now and then
  CapabilitySummary material;  // what the capabilities query answered before the upload
};

// An exit code: kExitOk when the job is printed (also when a Ctrl-C comes
// once the printer reports it done: nothing is cancelled then),
// kExitCancelled (or 128 + the signal for SIGTERM and SIGHUP) after a cancel,
// kExitPrinterError, kExitCommunication, kExitTimeout, or kExitFailure when
// the library holds no job.
int FollowPrinter(PrinterSession& session, const FollowSettings& settings, Streams io);

// The exit code of a run the user ended with a signal: kExitCancelled for
// Ctrl-C, 128 + the signal for SIGTERM and SIGHUP.
int CancelledExitCode();

}  // namespace jexprint
