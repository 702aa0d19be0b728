#pragma once
// The events a printer's change of state makes, found by comparing each
// snapshot with the one before. The engine keeps one detector per printer and
// hands it every snapshot its worker posts (none may be skipped: a job that
// started and ended between two looks is still reported, but two jobs
// between two looks are not); what comes back goes, in order, to every
// authenticated push socket of the printer (EventMessage).
//
// The first snapshot only sets the starting point. After that:
//   - Connected when the printer becomes reachable (free, busy or printing),
//     Disconnected when it goes offline or its registration goes away;
//   - PrintStarted when a new job appears;
//   - PrintCancelling when a cancel is asked for (or the job is seen
//     cancelling), once per job;
//   - at the job's end: PrintDone when the printer reported it complete;
//     PrintCancelling (if not sent yet), PrintCancelled and PrintFailed
//     ("cancelled") for a cancel, in OctoPrint's order; Error then
//     PrintFailed ("error") when the printer reported an error, stopped
//     answering, the upload broke off or the job could not be prepared;
//     PrintFailed alone for a job the server's stop interrupted.
// Connected comes before the job's events of the same look, Disconnected
// after them. Upload, FileAdded and FileRemoved come from the routes
// (push_messages.h), not from here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "printer_registry.h"
#include "printer_snapshot.h"
#include "push/push_messages.h"

namespace jexprint::server {

class PrinterEventDetector {
 public:
  explicit PrinterEventDetector(ServedPrinter printer);

  // The events since the last snapshot. `estimateSeconds`: the slicer's
  // estimate of the snapshot's job, for the completion a cancel reports.
  std::vector<PushEvent> Observe(const PrinterSnapshot& snapshot, std::optional<double> estimateSeconds = {});

 private:
  void JobEvents(const JobView& job, bool isNew, std::optional<double> estimateSeconds,
                 std::vector<PushEvent>& events);
  void EndEvents(const JobView& job, std::optional<double> estimateSeconds, std::vector<PushEvent>& events);

  ServedPrinter printer_;
  bool started_ = false;
  std::optional<bool> reachable_;  // nullopt: not known yet
  std::string jobId_;
  bool cancellingSent_ = false;
  bool endSent_ = false;
};

}  // namespace jexprint::server
