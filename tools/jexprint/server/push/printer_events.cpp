/*
 * Turns a series of printer snapshots into push events by remembering only what was last reported:
 * reachability, the job's id, and whether its cancel and its end were announced. Observe handles
 * the connection and hands the job to JobEvents, which calls EndEvents once when the job has
 * ended. The flags belong to the job in `jobId_` and start afresh with a new id. Nothing here
 * locks, so calls must come one at a time and in snapshot order.
 */
#include "push/printer_events.h"

#include "push/job_progress.h"

namespace jexprint::server {

namespace {

// Whether the printer can be spoken to; nullopt while the server has not
// looked yet.
std::optional<bool> Reachable(const PrinterSnapshot& snapshot) {
  // A running job counts as contact, whatever `connection` says.
  if (snapshot.Running()) return true;
  switch (snapshot.connection) {
    case Connection::Operational:
    case Connection::Busy: return true;
    case Connection::Offline:
    case Connection::Unregistered: return false;
    // Unknown gives no answer rather than false, so it can cause neither a Connected nor a
    // Disconnected.
    case Connection::Unknown: break;
  }
  return std::nullopt;
}

// The Error event's reason for a job that ended badly.
const char* ErrorReason(JobOutcome outcome) {
  // EndEvents handles Completed, Cancelled and Interrupted itself, so they do not reach this
  // switch.
  switch (outcome) {
    case JobOutcome::Failed: return "firmware";
    case JobOutcome::Unreachable: return "timeout";
    case JobOutcome::UploadStopped: return "connection";
    case JobOutcome::NotPrepared:
    case JobOutcome::None: return "start_print";
    default: return "";
  }
}

std::string ErrorText(const JobView& job) {
  if (!job.message.empty()) return job.message;
  if (!job.printerStatus.empty()) return job.printerStatus;
  return std::string("the job ended: ") + JobOutcomeName(job.outcome);
}

}  // namespace

PrinterEventDetector::PrinterEventDetector(ServedPrinter printer) : printer_(std::move(printer)) {}

std::vector<PushEvent> PrinterEventDetector::Observe(const PrinterSnapshot& snapshot,
                                                     std::optional<double> estimateSeconds) {
  std::vector<PushEvent> events;
  const std::optional<bool> reachable = Reachable(snapshot);
  if (!started_) {
    started_ = true;
    reachable_ = reachable;
    if (snapshot.job) {
      jobId_ = snapshot.job->id;
      // A cancel or an end that was already there at the first look counts as announced, so a
      // restarted server does not report it again.
      cancellingSent_ = snapshot.job->cancelRequested || snapshot.job->stage == JobStage::Cancelling;
      endSent_ = snapshot.job->stage == JobStage::Ended;
    }
    return events;
  }

  const bool nowReachable = reachable.value_or(false);
  // From not known to reachable also gives Connected, but Disconnected below needs a printer that
  // was known to be reachable.
  if (reachable && *reachable && reachable_ != true) events.push_back(ConnectedEvent(printer_));
  if (snapshot.job) {
    const bool isNew = snapshot.job->id != jobId_;
    JobEvents(*snapshot.job, isNew, estimateSeconds, events);
  }
  if (reachable && !nowReachable && reachable_ == true) events.push_back(DisconnectedEvent());
  // An unknown look leaves the old value: reachable, unknown, reachable gives no second Connected.
  if (reachable) reachable_ = reachable;
  return events;
}

void PrinterEventDetector::JobEvents(const JobView& job, bool isNew, std::optional<double> estimateSeconds,
                                     std::vector<PushEvent>& events) {
  if (isNew) {
    jobId_ = job.id;
    cancellingSent_ = false;
    endSent_ = false;
    events.push_back(PrintStartedEvent(job));
  }
  const bool ended = job.stage == JobStage::Ended;
  // An ended job is left to EndEvents, since a job may complete although a cancel was asked for;
  // it then gets PrintDone and no PrintCancelling.
  if (!cancellingSent_ && !ended && (job.cancelRequested || job.stage == JobStage::Cancelling)) {
    cancellingSent_ = true;
    events.push_back(PrintCancellingEvent(job));
  }
  if (ended && !endSent_) {
    endSent_ = true;
    EndEvents(job, estimateSeconds, events);
  }
}

void PrinterEventDetector::EndEvents(const JobView& job, std::optional<double> estimateSeconds,
                                     std::vector<PushEvent>& events) {
  switch (job.outcome) {
    case JobOutcome::Completed:
      events.push_back(PrintDoneEvent(job));
      return;
    case JobOutcome::Cancelled: {
      if (!cancellingSent_) {
        cancellingSent_ = true;
        events.push_back(PrintCancellingEvent(job));
      }
      // How far it had got when it stopped: the job as it was just before its end.
      ProgressFacts before = ProgressFactsOf(job);
      // An Ended stage with a Cancelled outcome would give no completion. As Cancelling, with the
      // end as the present time, a print that began at 1000 and ended at 1900 with an estimate of
      // 3600 s gives 25 percent.
      before.stage = JobStage::Cancelling;
      const JobProgress atEnd = ComputeProgress(before, estimateSeconds, job.endedAt);
      events.push_back(PrintCancelledEvent(job, atEnd));
      events.push_back(PrintFailedEvent(job, "cancelled"));
      return;
    }
    case JobOutcome::Interrupted:
      events.push_back(PrintFailedEvent(job, "error"));
      return;
    default:
      events.push_back(ErrorEvent(ErrorText(job), ErrorReason(job.outcome), ""));
      events.push_back(PrintFailedEvent(job, "error"));
      return;
  }
}

}  // namespace jexprint::server
