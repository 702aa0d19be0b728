// One job on the printer's own thread: the private copy the library may
// rewrite, PrintFile on a thread of its own with its progress, a cancel (or
// the server's stop) during the upload or after it, the printer's states to
// the end of the job, and what the spool keeps of it.
#include <optional>
#include <vector>

#include "printer_worker.h"

#include "epoch_seconds.h"
#include "hresult_text.h"
#include "job_status_text.h"
#include "progress_text.h"
#include "upload_cancel.h"
#include "utf16_text.h"

namespace jexprint::server {

namespace {

using Clock = std::chrono::steady_clock;

// PrintFile's path buffer: 260 units, as the framework gives it, and room for
// the ".tmp" and ".3w" names the library makes from it.
constexpr std::size_t kJobPathUnits = 260;
constexpr std::size_t kJobPathRoom = 8;

// What the library may write beside its copy of a job: the job rewritten for
// the printer and, for the models with encrypted jobs, its container, each
// about the job's size.
constexpr uint64_t kRewriteRoomFactor = 2;
constexpr uint64_t kRewriteRoomMargin = 1 << 20;

std::string SentText(uint64_t sent, uint64_t total) { return FormatBytes(sent) + " of " + FormatBytes(total); }

}  // namespace

void PrinterWorker::RecordStatus(const std::string& text, bool cancelled) {
  const std::string words = JobStatusForPeople(text, cancelled);
  Update([&](PrinterSnapshot& state) {
    if (!state.job) return;
    state.job->printerStatus = words;
    state.job->printerAnswer = text;
    if (state.job->states.empty() || state.job->states.back().status != words)
      state.job->states.push_back({words, EpochSeconds()});
  });
}

void PrinterWorker::RecordCancel(const UploadCancelResult& result) {
  Update([&](PrinterSnapshot& state) {
    if (!state.job) return;
    state.job->cancelSent = true;
    state.job->cancelTold = result.printerTold;
    state.job->cancelAnswer = result.answer;
    state.job->cancelReason = result.why;
  });
}

void PrinterWorker::RunJob(SpoolJob job) {
  log_.Line("printer " + printer_.id + ": job '" + job.name + "' (" + job.id + ", " + FormatBytes(job.size) +
            ") started");
  // The capabilities query merges the loaded cartridges into the settings
  // that the job preparation then uses (kept for the port, whatever context
  // reads them). The look after the job before has just read them when the
  // job comes from the queue; the query holds the library's one lock for
  // all printers, so it is not made twice.
  if (!capabilitiesRead_ || Clock::now() - *capabilitiesRead_ >= timings_.capabilitiesFresh) ReadCapabilities();
  // A job that ends before its upload leaves the printer as it found it, and
  // nothing of its work copy in the spool.
  const auto endBeforeUpload = [&](JobOutcome outcome, const std::string& message) {
    spool_.RemoveWorkFolder(job);
    EndJob(job, outcome, message, false);
    session_.Close();
    seenFree_.reset();
    Probe(false);
  };
  const auto cancelRequested = [&] {
    std::lock_guard lock(mutex_);
    return cancelRequested_;
  };
  if (cancelRequested()) return endBeforeUpload(JobOutcome::Cancelled, "Cancelled before the upload began.");
  // The pre-flight check once more, with what the printer reports now: its
  // cartridges may have changed since the job was checked.
  if (sendCheck_)
    if (const std::string refusal = sendCheck_(job, Snapshot()); !refusal.empty())
      return endBeforeUpload(JobOutcome::NotPrepared,
                             "The job was not sent: the pre-flight check refuses it now: " + refusal + ".");

  // The library rewrites the job in place and writes its files beside it, so
  // it gets a copy; the spooled job stays as the client sent it.
  SpoolRefusal copyFailed;
  const auto copy = spool_.CopyToWork(job, copyFailed);
  if (!copy) return endBeforeUpload(JobOutcome::NotPrepared, "The job was not sent: " + copyFailed.sentence + ".");
  const std::string workJob = *copy;
  // The library's rewrite of the copy goes beside it, and when it cannot be
  // written the library sends the job as it stands, not turned for the
  // printer; so the room for it is looked at first.
  const uint64_t needed = kRewriteRoomFactor * job.size + kRewriteRoomMargin;
  if (const uint64_t free = spool_.FreeBytes(); free < needed)
    return endBeforeUpload(JobOutcome::NotPrepared,
                           "The job was not sent: no space left on the spool's disk for the library to prepare it (" +
                               FormatBytes(needed) + " needed beside the job, " + FormatBytes(free) + " free).");
  std::string error;
  const WideText widePath = ToWide(workJob);
  if (widePath.size() >= kJobPathUnits - kJobPathRoom)
    return endBeforeUpload(JobOutcome::NotPrepared, "The spool's path is too long for the library (" +
                                                        std::to_string(widePath.size()) +
                                                        " characters); give the server a shorter --spool folder.");
  std::vector<jex_wchar> pathBuffer(kJobPathUnits, 0);
  std::copy(widePath.begin(), widePath.end(), pathBuffer.begin());

  job.state = SpoolState::Started;
  job.startedAt = EpochSeconds();
  job.note.clear();
  if (!spool_.Update(job, error)) log_.Line("printer " + printer_.id + ": " + error);
  Update([](PrinterSnapshot& state) { state.job->stage = JobStage::Sending; });

  int32_t printResult = kE_FAIL;
  bool uploadDone = false;
  std::mutex uploadMutex;
  std::condition_variable uploadEnded;
  const int32_t jobNumber = ++jobNumber_;
  std::thread upload([&] {
    const int32_t result = session_.PrintFile(pathBuffer.data(), jobNumber);
    std::lock_guard lock(uploadMutex);
    printResult = result;
    uploadDone = true;
    uploadEnded.notify_all();
  });
  const auto waitForUpload = [&](std::chrono::milliseconds time) {
    std::unique_lock lock(uploadMutex);
    return uploadEnded.wait_for(lock, time, [&] { return uploadDone; });
  };
  // A cancel (or the server's stop) ends the upload and tells the printer.
  std::optional<UploadCancelResult> stopped;
  bool serverStopping = false;
  while (!waitForUpload(std::chrono::milliseconds(0))) {
    bool stop = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, timings_.progressPoll, [&] { return stopping_ || cancelRequested_; });
      if (stopping_ || cancelRequested_) {
        stop = true;
        serverStopping = !cancelRequested_;
        if (cancelRequested_) state_.job->stage = JobStage::Cancelling;
      }
    }
    if (stop) {
      stopped = CancelRunningUpload(session_, waitForUpload);
      if (!stopped->uploadEnded) {
        // PrintFile was still preparing a large job: the upload that
        // follows fails at once on the closed port.
        waitForUpload(std::chrono::hours(24));
        stopped = CancelRunningUpload(session_, [](std::chrono::milliseconds) { return true; });
      }
      break;
    }
    uint64_t sent = 0, total = 0;
    if (session_.Progress(sent, total))
      Update([&](PrinterSnapshot& state) { state.job->sent = sent, state.job->total = total; });
  }
  upload.join();
  spool_.RemoveWorkFolder(job);
  // After a cancel the session may be a fresh context: the upload's figures
  // are the cancel's.
  uint64_t sent = 0, total = 0;
  const bool haveProgress = stopped ? stopped->progressKnown : session_.Progress(sent, total);
  if (stopped) sent = stopped->sent, total = stopped->total;
  Update([&](PrinterSnapshot& state) {
    if (haveProgress) state.job->sent = sent, state.job->total = total;
  });

  JobOutcome outcome;
  std::string message;
  if (stopped) {
    RecordStatus(stopped->answer, true);
    RecordCancel(*stopped);
    if (serverStopping) {
      outcome = JobOutcome::Interrupted;
      if (stopped->cutShort() || total == 0) {
        // Not delivered: kept as not started, to be sent again.
        job.state = SpoolState::Stored;
        message = "The server stopped during the upload. " + DescribeUploadCancel(*stopped) + " Send the job again.";
      } else {
        message = "The server stopped while the printer had the job. " + DescribeUploadCancel(*stopped);
      }
    } else {
      // Followed to its end when the printer took the cancel.
      if (stopped->printerTold) FollowPrinter(true);
      outcome = JobOutcome::Cancelled;
      message = "Cancelled. " + DescribeUploadCancel(*stopped);
    }
  } else if (printResult != kS_OK) {
    outcome = JobOutcome::NotPrepared;
    message = "The library could not print the job: " + DescribeHresult(printResult) + ".";
  } else if (haveProgress && total == 0) {
    outcome = JobOutcome::NotPrepared;
    message = "The library did not prepare the job, so nothing was sent. For models with encrypted jobs the job key "
              "setting 'jex3djobkey' must be in SYSTEM\\CurrentControlSet\\Control\\Print of the device tree; "
              "the diagnostic log names the failing step.";
  } else if (haveProgress && sent < total) {
    outcome = JobOutcome::UploadStopped;
    message = "The upload stopped after " + SentText(sent, total) +
              ": the printer refused the job or stopped answering. The job is kept; send it again.";
  } else {
    Update([](PrinterSnapshot& state) {
      state.job->stage = JobStage::Printing;
      state.job->printingSince = EpochSeconds();
    });
    outcome = FollowPrinter(false);
    const JobView seen = *Snapshot().job;
    const std::string& last = seen.printerStatus;
    switch (outcome) {
      case JobOutcome::Completed:
        message = seen.cancelRequested && !seen.cancelSent
                      ? "The printer had finished the job when the cancel came; nothing was cancelled."
                      : "The printer reported the job complete.";
        break;
      case JobOutcome::Cancelled: message = "Cancelled; the printer ended the job."; break;
      case JobOutcome::Failed: message = "The printer reported an error for the job: " + last + "."; break;
      case JobOutcome::Unreachable:
        message = "The printer stopped answering the job status query (unplugged, or its port is taken); the job "
                  "is kept.";
        break;
      default:
        message = "The server stopped while the printer had the job; it may still be printing it.";
        break;
    }
  }
  EndJob(job, outcome, message);
  session_.Close();
  seenFree_.reset();
  if (outcome != JobOutcome::Interrupted) Probe(true);
}

JobOutcome PrinterWorker::FollowPrinter(bool cancelled) {
  int unreachable = 0;
  while (true) {
    bool cancelNow = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return JobOutcome::Interrupted;
      cancelNow = cancelRequested_ && !cancelled;
    }
    if (cancelNow) {
      cancelled = true;
      // The printer is asked first: a job it has finished is not cancelled.
      const QueryAnswer now = session_.Query(kKeyJobStatus);
      const JobPhase phase = now.hr == kS_OK ? ClassifyJobStatus(now.text) : JobPhase::Unreachable;
      if (phase == JobPhase::Done || phase == JobPhase::Completed) {
        RecordStatus(now.text, false);
        return JobOutcome::Completed;
      }
      Update([](PrinterSnapshot& state) { state.job->stage = JobStage::Cancelling; });
      const UploadCancelResult result = CancelRunningUpload(session_, [](std::chrono::milliseconds) { return true; });
      RecordStatus(result.answer, true);
      RecordCancel(result);
      Update([&](PrinterSnapshot& state) { state.job->message = DescribeUploadCancel(result); });
      if (!result.printerTold) return JobOutcome::Cancelled;
    }
    // G-code clients sent while the printer prints goes between two looks.
    ServeGcode();
    const QueryAnswer answer = session_.Query(kKeyJobStatus);
    const JobPhase phase = answer.hr == kS_OK ? ClassifyJobStatus(answer.text) : JobPhase::Unreachable;
    RecordStatus(answer.text, cancelled);
    unreachable = phase == JobPhase::Unreachable ? unreachable + 1 : 0;
    if (phase == JobPhase::Completed) return cancelled ? JobOutcome::Cancelled : JobOutcome::Completed;
    if (phase == JobPhase::Failed || phase == JobPhase::NotStarted)
      return cancelled ? JobOutcome::Cancelled : JobOutcome::Failed;
    if (unreachable >= timings_.unreachableLimit) return JobOutcome::Unreachable;
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, timings_.statusPause,
                   [&] { return stopping_ || (cancelRequested_ && !cancelled) || !gcode_.empty(); });
  }
}

void PrinterWorker::EndJob(SpoolJob& job, JobOutcome outcome, const std::string& message, bool attempted) {
  std::string error;
  job.note = message;
  if (outcome != JobOutcome::Interrupted) {
    // The attempt is over, whichever way: the job joins the history, and is
    // printed again only when someone asks.
    const int64_t now = EpochSeconds();
    job.state = SpoolState::Ended;
    job.outcome = JobOutcomeName(outcome);
    job.endedAt = now;
    if (attempted) {
      const bool success = outcome == JobOutcome::Completed;
      ++(success ? job.prints.successes : job.prints.failures);
      job.prints.lastAt = now;
      job.prints.lastSuccess = success;
      job.prints.lastSeconds = job.startedAt ? now - job.startedAt : 0;
    }
  }
  // An interrupted job stays started (the printer may have it), or stored
  // when it never reached the printer: neither is sent again on its own.
  if (!spool_.Update(job, error)) log_.Line("printer " + printer_.id + ": " + error);
  Update([&](PrinterSnapshot& state) {
    state.job->stage = JobStage::Ended;
    state.job->outcome = outcome;
    state.job->message = message;
    state.job->endedAt = EpochSeconds();
  });
  log_.Line("printer " + printer_.id + ": job '" + job.name + "' " + JobOutcomeName(outcome) + ": " + message);
}

}  // namespace jexprint::server
