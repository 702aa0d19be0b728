#include "printer_worker.h"

#include <filesystem>
#include <vector>

#include "host_system.h"
#include "hresult_text.h"
#include "job_status_text.h"
#include "progress_text.h"
#include "upload_stop.h"
#include "utf16_text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace jexprint::server {

namespace {

// The printer name the library shows in its log.
constexpr char kPrinterName[] = "jexprint serve";
// PrintFile's path buffer: 260 units, as the framework gives it, and room for
// the ".tmp" and ".3w" names the library makes from it.
constexpr std::size_t kJobPathUnits = 260;
constexpr std::size_t kJobPathRoom = 8;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string SentText(uint64_t sent, uint64_t total) { return FormatBytes(sent) + " of " + FormatBytes(total); }

}  // namespace

PrinterWorker::PrinterWorker(const LibraryApi& api, ServedPrinter printer, Spool& spool, ServerLog& log,
                             WorkerTimings timings)
    : api_(api), printer_(std::move(printer)), spool_(spool), log_(log), timings_(timings), session_(api) {}

PrinterWorker::~PrinterWorker() { Stop(); }

void PrinterWorker::Start() { thread_ = std::thread([this] { Run(); }); }

void PrinterWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

PrinterSnapshot PrinterWorker::Snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool PrinterWorker::BusyLocked(std::string& why) const {
  if (state_.Running()) {
    why = "the printer on port " + printer_.portName + " is busy with the job '" + state_.job->name + "' (" +
          JobStageName(state_.job->stage) + ")";
    return true;
  }
  if (pendingStart_ || state_.uploadReserved) {
    why = "the printer on port " + printer_.portName + " is taking another job";
    return true;
  }
  return false;
}

bool PrinterWorker::Reserve(std::string& why) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    why = "the server is stopping";
    return false;
  }
  if (BusyLocked(why)) return false;
  if (state_.connection != Connection::Operational && state_.connection != Connection::Unknown) {
    why = "the printer on port " + printer_.portName + " is not ready: " + state_.connectionText;
    return false;
  }
  state_.uploadReserved = true;
  return true;
}

void PrinterWorker::ReleaseReservation() {
  std::lock_guard lock(mutex_);
  state_.uploadReserved = false;
}

StartOutcome PrinterWorker::StartJob(const SpoolJob& job) {
  std::unique_lock lock(mutex_);
  state_.uploadReserved = false;
  if (stopping_) return {StartOutcome::Stopping, "the server is stopping"};
  std::string why;
  if (BusyLocked(why)) return {StartOutcome::Busy, why};
  PendingStart start{job, false, {}};
  pendingStart_ = &start;
  wake_.notify_all();
  if (!decided_.wait_for(lock, timings_.startWait, [&] { return start.decided; })) {
    if (pendingStart_ == &start) {
      pendingStart_ = nullptr;
      return {StartOutcome::Busy, "the printer on port " + printer_.portName + " did not get ready in time"};
    }
    // The worker has taken it and is opening the printer: its answer comes.
    decided_.wait(lock, [&] { return start.decided; });
  }
  return start.outcome;
}

bool PrinterWorker::RequestCancel() {
  std::lock_guard lock(mutex_);
  if (!state_.Running()) return false;
  cancelRequested_ = true;
  state_.job->cancelRequested = true;
  wake_.notify_all();
  return true;
}

void PrinterWorker::RequestProbe() {
  std::lock_guard lock(mutex_);
  probeRequested_ = true;
  wake_.notify_all();
}

void PrinterWorker::Run() {
  Probe(true);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto interval =
        state_.connection == Connection::Operational ? timings_.idleProbe : timings_.offlineProbe;
    wake_.wait_for(lock, interval, [&] { return stopping_ || pendingStart_ || probeRequested_; });
    if (stopping_) break;
    if (pendingStart_) {
      PendingStart* start = pendingStart_;
      pendingStart_ = nullptr;
      lock.unlock();
      HandleStart(*start);
      lock.lock();
      continue;
    }
    probeRequested_ = false;
    lock.unlock();
    Probe(Clock::now() - lastCapabilities_ >= timings_.capabilitiesEvery);
    lock.lock();
  }
  if (pendingStart_) {
    pendingStart_->outcome = {StartOutcome::Stopping, "the server is stopping"};
    pendingStart_->decided = true;
    pendingStart_ = nullptr;
    decided_.notify_all();
  }
  lock.unlock();
  session_.Close();
}

bool PrinterWorker::Reopen() {
  const int32_t hr = session_.Open(kPrinterName, printer_.portName);
  Connection connection = Connection::Operational;
  std::string text;
  if (hr == kE_INVALIDARG) {
    connection = Connection::Unregistered;
    text = "no printer is registered for this port name, or its configuration file cannot be read";
  } else if (hr == kE_NOINTERFACE) {
    const DeviceAccess access = printer_.device.empty() ? DeviceAccess::Unknown : CheckDeviceAccess(printer_.device);
    if (access == DeviceAccess::Missing) {
      connection = Connection::Offline;
      text = "its serial device " + printer_.device + " is not there: the printer is unplugged or switched off";
    } else if (access == DeviceAccess::Denied) {
      connection = Connection::Offline;
      text = "the server may not read and write " + printer_.device +
             " (add the server's user to the device's group, usually dialout)";
    } else {
      connection = Connection::Busy;
      text = "the printer is busy or does not answer, or another program holds its serial port";
    }
  } else if (hr != kS_OK) {
    connection = Connection::Offline;
    text = "the library refused to open it: " + DescribeHresult(hr);
  }
  Connection before;
  {
    std::lock_guard lock(mutex_);
    before = state_.connection;
    state_.connection = connection;
    state_.connectionText = text;
    state_.checkedAt = Now();
  }
  if (before != connection)
    log_.Line("printer " + printer_.id + ": " + ConnectionName(connection) + (text.empty() ? "" : " (" + text + ")"));
  return hr == kS_OK;
}

void PrinterWorker::ReadCapabilities() {
  const QueryAnswer answer = session_.Query(kKeyCapabilities);
  lastCapabilities_ = Clock::now();
  if (answer.hr != kS_OK || answer.text.empty()) return;
  CapabilitySummary summary = SummarizeCapabilities(answer.text);
  Update([&](PrinterSnapshot& state) {
    state.capabilities = std::move(summary);
    state.capabilitiesXml = answer.text;
    state.capabilitiesAt = Now();
  });
}

void PrinterWorker::Probe(bool withCapabilities) {
  if (Reopen() && withCapabilities) ReadCapabilities();
}

void PrinterWorker::HandleStart(PendingStart& start) {
  const SpoolJob job = start.job;
  // The slicer waits for this answer, so the printer is asked now whether it
  // is free, not trusted from the last look.
  const bool open = Reopen();
  StartOutcome outcome{StartOutcome::Accepted, ""};
  {
    std::lock_guard lock(mutex_);
    if (!open) {
      outcome.kind = state_.connection == Connection::Busy ? StartOutcome::Busy : StartOutcome::NotOperational;
      outcome.message = "the printer on port " + printer_.portName + " cannot take the job: " + state_.connectionText;
    } else {
      JobView view;
      view.id = job.id;
      view.name = job.name;
      view.size = job.size;
      view.startedAt = Now();
      state_.job = view;
      cancelRequested_ = false;
    }
    start.outcome = outcome;
    start.decided = true;
  }
  decided_.notify_all();
  if (!open) {
    log_.Line("printer " + printer_.id + ": refused the job '" + job.name + "': " + outcome.message);
    return;
  }
  RunJob(job);
}

void PrinterWorker::RecordStatus(const std::string& text) {
  const std::string words = JobStatusForPeople(text);
  Update([&](PrinterSnapshot& state) {
    if (!state.job) return;
    state.job->printerStatus = words;
    if (state.job->states.empty() || state.job->states.back().status != words)
      state.job->states.push_back({words, Now()});
  });
}

void PrinterWorker::RunJob(SpoolJob job) {
  log_.Line("printer " + printer_.id + ": job '" + job.name + "' (" + job.id + ", " + FormatBytes(job.size) +
            ") started");
  // The capabilities query merges the loaded cartridges into the settings
  // that the job preparation then uses.
  ReadCapabilities();
  const auto cancelRequested = [&] {
    std::lock_guard lock(mutex_);
    return cancelRequested_;
  };
  if (cancelRequested()) {
    EndJob(job, JobOutcome::Cancelled, "Cancelled before the upload began.");
    session_.Close();
    Probe(false);
    return;
  }

  // The library rewrites the job in place and writes its files beside it, so
  // it gets a copy; the spooled job stays as the client sent it.
  std::string error;
  const auto work = spool_.MakeWorkFolder(job, error);
  const std::string workJob = work ? *work + "/job.gcode" : std::string();
  std::error_code ec;
  if (!work || !fs::copy_file(job.JobFile(), workJob, ec)) {
    EndJob(job, JobOutcome::NotPrepared, "The job could not be copied for the printer: " + (work ? ec.message() : error));
    session_.Close();
    Probe(false);
    return;
  }
  const WideText widePath = ToWide(workJob);
  if (widePath.size() >= kJobPathUnits - kJobPathRoom) {
    EndJob(job, JobOutcome::NotPrepared,
           "The spool's path is too long for the library (" + std::to_string(widePath.size()) +
               " characters); give the server a shorter --spool folder.");
    session_.Close();
    Probe(false);
    return;
  }
  std::vector<jex_wchar> pathBuffer(kJobPathUnits, 0);
  std::copy(widePath.begin(), widePath.end(), pathBuffer.begin());

  job.state = SpoolState::Started;
  job.startedAt = Now();
  job.note.clear();
  if (!spool_.Update(job, error)) log_.Line("printer " + printer_.id + ": " + error);
  Update([](PrinterSnapshot& state) { state.job->stage = JobStage::Sending; });

  int32_t printResult = kE_FAIL;
  std::atomic<bool> uploadDone{false};
  const int32_t jobNumber = ++jobNumber_;
  std::thread upload([&] {
    printResult = session_.PrintFile(pathBuffer.data(), jobNumber);
    uploadDone = true;
  });
  bool stopIssued = false;
  bool serverStopping = false;
  while (!uploadDone) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, timings_.progressPoll, [&] { return !stopIssued && (stopping_ || cancelRequested_); });
      if (!stopIssued && (stopping_ || cancelRequested_)) {
        stopIssued = true;
        serverStopping = !cancelRequested_;
        if (cancelRequested_) state_.job->stage = JobStage::Cancelling;
      } else {
        lock.unlock();
        uint64_t sent = 0, total = 0;
        if (session_.Progress(sent, total))
          Update([&](PrinterSnapshot& state) { state.job->sent = sent, state.job->total = total; });
        continue;
      }
    }
    StopRunningUpload(session_);
  }
  upload.join();
  spool_.RemoveWorkFolder(job);
  uint64_t sent = 0, total = 0;
  const bool haveProgress = session_.Progress(sent, total);
  Update([&](PrinterSnapshot& state) {
    if (haveProgress) state.job->sent = sent, state.job->total = total;
  });

  JobOutcome outcome;
  std::string message;
  if (printResult != kS_OK) {
    outcome = JobOutcome::NotPrepared;
    message = "The library could not print the job: " + DescribeHresult(printResult) + ".";
  } else if (haveProgress && total == 0) {
    outcome = stopIssued && !serverStopping ? JobOutcome::Cancelled : JobOutcome::NotPrepared;
    message = outcome == JobOutcome::Cancelled
                  ? "Cancelled before anything was sent."
                  : "The library did not prepare the job, so nothing was sent. For models with encrypted jobs the "
                    "job key setting 'jex3djobkey' must be in SYSTEM\\CurrentControlSet\\Control\\Print of the "
                    "device tree; the diagnostic log names the failing step.";
  } else if (haveProgress && sent < total) {
    if (serverStopping) {
      // Not delivered: kept as not started, to be sent again.
      job.state = SpoolState::Stored;
      outcome = JobOutcome::Interrupted;
      message = "The server stopped during the upload, after " + SentText(sent, total) + "; send the job again.";
    } else if (stopIssued) {
      // The printer holds part of a job: a fresh context sends it the cancel.
      Update([](PrinterSnapshot& state) { state.job->stage = JobStage::Cancelling; });
      if (Reopen()) {
        RecordStatus(CancelPartialJob(session_).text);
        FollowPrinter(true);
      }
      outcome = JobOutcome::Cancelled;
      message = "Cancelled during the upload, after " + SentText(sent, total) + ".";
    } else {
      outcome = JobOutcome::UploadStopped;
      message = "The upload stopped after " + SentText(sent, total) +
                ": the printer refused the job or stopped answering. The job is kept; send it again.";
    }
  } else {
    Update([](PrinterSnapshot& state) {
      state.job->stage = state.job->cancelRequested ? JobStage::Cancelling : JobStage::Printing;
    });
    const bool cancelled = cancelRequested();
    // A cancel during the upload only marked the job; the printer has it
    // whole now and is told to stop.
    if (cancelled) RecordStatus(session_.Query(kKeyJobCancel).text);
    outcome = FollowPrinter(cancelled);
    const std::string last = Snapshot().job->printerStatus;
    switch (outcome) {
      case JobOutcome::Completed: message = "The printer reported the job complete."; break;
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
      Update([](PrinterSnapshot& state) { state.job->stage = JobStage::Cancelling; });
      RecordStatus(session_.Query(kKeyJobCancel).text);
    }
    const QueryAnswer answer = session_.Query(kKeyJobStatus);
    const JobPhase phase = answer.hr == kS_OK ? ClassifyJobStatus(answer.text) : JobPhase::Unreachable;
    RecordStatus(answer.text);
    unreachable = phase == JobPhase::Unreachable ? unreachable + 1 : 0;
    if (phase == JobPhase::Completed) return cancelled ? JobOutcome::Cancelled : JobOutcome::Completed;
    if (phase == JobPhase::Failed || phase == JobPhase::NotStarted)
      return cancelled ? JobOutcome::Cancelled : JobOutcome::Failed;
    if (unreachable >= timings_.unreachableLimit) return JobOutcome::Unreachable;
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, timings_.statusPause, [&] { return stopping_ || (cancelRequested_ && !cancelled); });
  }
}

void PrinterWorker::EndJob(SpoolJob& job, JobOutcome outcome, const std::string& message) {
  std::string error;
  switch (outcome) {
    case JobOutcome::Completed:
    case JobOutcome::Cancelled:
    case JobOutcome::Failed:
      // The printer reported the job's end: the spool lets it go.
      spool_.Remove(job);
      break;
    case JobOutcome::Interrupted:
      job.note = message;
      if (!spool_.Update(job, error)) log_.Line("printer " + printer_.id + ": " + error);
      break;
    default:
      // Not delivered, or its end never reported: kept, to be sent again.
      job.state = SpoolState::Stored;
      job.note = message;
      if (!spool_.Update(job, error)) log_.Line("printer " + printer_.id + ": " + error);
      break;
  }
  Update([&](PrinterSnapshot& state) {
    state.job->stage = JobStage::Ended;
    state.job->outcome = outcome;
    state.job->message = message;
    state.job->endedAt = Now();
  });
  log_.Line("printer " + printer_.id + ": job '" + job.name + "' " + JobOutcomeName(outcome) + ": " + message);
}

}  // namespace jexprint::server
