#include "printer_worker.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "epoch_seconds.h"
#include "host_system.h"
#include "hresult_text.h"
#include "job_status_text.h"
#include "progress_text.h"
#include "upload_cancel.h"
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
    state_.checkedAt = EpochSeconds();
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
    state.capabilitiesAt = EpochSeconds();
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
      view.startedAt = EpochSeconds();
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
      state.job->states.push_back({words, EpochSeconds()});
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
    RecordStatus(stopped->answer);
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
    Update([](PrinterSnapshot& state) { state.job->stage = JobStage::Printing; });
    outcome = FollowPrinter(false);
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
      const UploadCancelResult result = CancelRunningUpload(session_, [](std::chrono::milliseconds) { return true; });
      RecordStatus(result.answer);
      Update([&](PrinterSnapshot& state) { state.job->message = DescribeUploadCancel(result); });
      if (!result.printerTold) return JobOutcome::Cancelled;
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
    state.job->endedAt = EpochSeconds();
  });
  log_.Line("printer " + printer_.id + ": job '" + job.name + "' " + JobOutcomeName(outcome) + ": " + message);
}

}  // namespace jexprint::server
