// The printer's own thread: the requests that clients leave for it, and its
// looks at the printer (open, free or not, its cartridges) between jobs. The
// job it runs is in printer_job_run.cpp.
#include "printer_worker.h"

#include "epoch_seconds.h"
#include "host_system.h"
#include "hresult_text.h"

using Clock = std::chrono::steady_clock;

namespace jexprint::server {

namespace {

// The printer name the library shows in its log.
constexpr char kPrinterName[] = "jexprint serve";

}  // namespace

PrinterWorker::PrinterWorker(const LibraryApi& api, ServedPrinter printer, Spool& spool, ServerLog& log,
                             WorkerTimings timings)
    : api_(api), printer_(std::move(printer)), spool_(spool), log_(log), timings_(timings), session_(api) {}

// Joins the thread before the members it uses are destroyed.
PrinterWorker::~PrinterWorker() { Stop(); }

void PrinterWorker::Start() { thread_ = std::thread([this] { Run(); }); }

// The flag is set under the lock so that the thread cannot miss the wake between testing it and
// going to sleep. The lock is released before the join, because the thread needs it to see the
// flag. RunJob and FollowPrinter wait on the same condition, so a running job is interrupted too.
// A second call, or one before Start, finds nothing to join.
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

// The caller holds mutex_. The three flags cover the time before a job shows in state_: an upload
// arriving, a start left for the thread, and a start the thread has taken up but not yet decided.
bool PrinterWorker::BusyLocked(std::string& why) const {
  if (state_.Running()) {
    why = "the printer on port " + printer_.portName + " is busy with the job '" + state_.job->name + "' (" +
          JobStageName(state_.job->stage) + ")";
    return true;
  }
  if (pendingStart_ || startTakenUp_ || state_.uploadReserved) {
    why = "the printer on port " + printer_.portName + " is taking another job";
    return true;
  }
  return false;
}

// The caller holds mutex_. A connection not yet looked at counts as available, since HandleStart
// asks the printer before it accepts a job.
bool PrinterWorker::AvailableLocked(std::string& why) const {
  if (stopping_) {
    why = "the server is stopping";
    return false;
  }
  if (BusyLocked(why)) return false;
  if (state_.connection != Connection::Operational && state_.connection != Connection::Unknown) {
    why = "the printer on port " + printer_.portName + " is not ready: " + state_.connectionText;
    return false;
  }
  if (disconnectRequested_) {
    why = "the printer on port " + printer_.portName + " is being disconnected";
    return false;
  }
  return true;
}

bool PrinterWorker::Available(std::string& why) const {
  std::lock_guard lock(mutex_);
  return AvailableLocked(why);
}

// The test and the mark share one lock, so two uploads cannot both reserve the printer.
bool PrinterWorker::Reserve(std::string& why) {
  std::lock_guard lock(mutex_);
  if (!AvailableLocked(why)) return false;
  state_.uploadReserved = true;
  ChangedLocked();
  return true;
}

void PrinterWorker::ReleaseReservation() {
  std::lock_guard lock(mutex_);
  state_.uploadReserved = false;
  ChangedLocked();
}

// Leaves the job for the thread and returns a ticket for WithdrawStart, or refuses at once and
// returns null. The last known connection is not a reason to refuse here: HandleStart looks again.
std::shared_ptr<const void> PrinterWorker::StartJob(const SpoolJob& job, StartDecided decided) {
  StartOutcome refusal;
  {
    std::lock_guard lock(mutex_);
    // The upload's own reservation goes first, or BusyLocked would refuse the very job it was made
    // for.
    state_.uploadReserved = false;
    ChangedLocked();
    std::string why;
    if (stopping_) {
      refusal = {StartOutcome::Stopping, "the server is stopping"};
    } else if (BusyLocked(why)) {
      refusal = {StartOutcome::Busy, why};
    } else if (state_.closedByClient || disconnectRequested_) {
      refusal = {StartOutcome::NotOperational, "the printer on port " + printer_.portName +
                                                   " is disconnected (a client disconnected it); connect it first"};
    } else {
      pendingStart_ = std::make_shared<PendingStart>(PendingStart{job, std::move(decided)});
      wake_.notify_all();
      return pendingStart_;
    }
  }
  // Called after the lock is released, so the callback may use the worker's locking methods.
  decided(refusal);
  return nullptr;
}

// False means the thread has already taken the start, or it was never this one, so the caller must
// not count on it being undone. After true, decided is not called.
bool PrinterWorker::WithdrawStart(const std::shared_ptr<const void>& ticket) {
  std::lock_guard lock(mutex_);
  if (!ticket || pendingStart_.get() != ticket.get()) return false;
  pendingStart_.reset();
  return true;
}

// An empty id means whichever job runs. A given id must match, so a late cancel cannot hit the job
// that came after. The flag is only left here; RunJob and FollowPrinter act on it.
bool PrinterWorker::RequestCancel(const std::string& jobId) {
  std::lock_guard lock(mutex_);
  if (!state_.Running()) return false;
  if (!jobId.empty() && state_.job->id != jobId) return false;
  cancelRequested_ = true;
  state_.job->cancelRequested = true;
  ChangedLocked();
  wake_.notify_all();
  return true;
}

// Stricter than Available: the printer must have been seen free, so Unknown is not enough.
bool PrinterWorker::Idle() const {
  std::lock_guard lock(mutex_);
  std::string why;
  return !stopping_ && state_.connection == Connection::Operational && !BusyLocked(why);
}

void PrinterWorker::OfferIdle() {
  if (idleHook_ && Idle()) idleHook_(*this);
}

void PrinterWorker::RequestProbe() {
  std::lock_guard lock(mutex_);
  probeRequested_ = true;
  wake_.notify_all();
}

// The lock is held at the top of the loop and released around anything that talks to the printer,
// so clients can still read the state and leave requests. Each request branch goes back to the
// top, where stopping_ is tested again. With no request left, a timeout or a requested probe falls
// through to a look at the printer.
void PrinterWorker::Run() {
  Probe(true);
  // A job queued before a restart starts only once the printer is seen free.
  OfferIdle();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto interval =
        state_.connection == Connection::Operational ? timings_.idleProbe : timings_.offlineProbe;
    wake_.wait_for(lock, interval, [&] {
      return stopping_ || pendingStart_ || probeRequested_ || !gcode_.empty() || disconnectRequested_ ||
             connectRequested_;
    });
    if (stopping_) break;
    if (disconnectRequested_ || connectRequested_) {
      lock.unlock();
      ServeConnection();
      lock.lock();
      continue;
    }
    if (!gcode_.empty()) {
      lock.unlock();
      ServeGcode();
      lock.lock();
      continue;
    }
    if (pendingStart_) {
      // The move empties pendingStart_, which makes WithdrawStart fail from here on. startTakenUp_
      // is set under the same lock, so the printer does not look free in between.
      const std::shared_ptr<PendingStart> start = std::move(pendingStart_);
      startTakenUp_ = true;
      lock.unlock();
      HandleStart(*start);
      OfferIdle();
      lock.lock();
      continue;
    }
    // Cleared before the look, so a request that arrives during it brings another one.
    probeRequested_ = false;
    // A printer a client disconnected is left alone until it connects it.
    if (state_.closedByClient) continue;
    lock.unlock();
    Probe(Clock::now() - lastCapabilities_ >= timings_.capabilitiesEvery);
    OfferIdle();
    lock.lock();
  }
  // Requests still waiting are taken under the lock and answered without it, so their clients are
  // told instead of left waiting.
  const std::shared_ptr<PendingStart> unstarted = std::move(pendingStart_);
  std::vector<PendingGcode> unsent = std::move(gcode_);
  lock.unlock();
  if (unstarted) unstarted->decided({StartOutcome::Stopping, "the server is stopping"});
  for (const auto& request : unsent) request.done({GcodeOutcome::Stopping, "the server is stopping", "", request.lines});
  session_.Close();
  seenFree_.reset();
}

// Opens the session again and turns the result into a connection and a sentence for people.
// Returns true only when the printer is free for a job.
bool PrinterWorker::Reopen() {
  const int32_t hr = session_.Open(kPrinterName, printer_.portName);
  Connection connection = Connection::Operational;
  std::string text;
  if (hr == kE_INVALIDARG) {
    connection = Connection::Unregistered;
    text = "no printer is registered for this port name, or its configuration file cannot be read";
  } else if (hr == kE_NOINTERFACE) {
    // This one result covers several causes, so the device itself is checked to tell an unplugged
    // printer or a missing permission from a busy one.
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
    ChangedLocked();
  }
  // Only a change is logged; the regular looks would otherwise repeat the same line.
  if (before != connection)
    log_.Line("printer " + printer_.id + ": " + ConnectionName(connection) + (text.empty() ? "" : " (" + text + ")"));
  if (hr == kS_OK)
    seenFree_ = Clock::now();
  else
    seenFree_.reset();
  return hr == kS_OK;
}

void PrinterWorker::ReadCapabilities() {
  const QueryAnswer answer = session_.Query(kKeyCapabilities);
  // Noted even when the query fails, so Run does not ask again at every look. capabilitiesRead_
  // moves only on success, and RunJob judges by that one whether the cartridges are fresh.
  lastCapabilities_ = Clock::now();
  if (answer.hr != kS_OK || answer.text.empty()) return;
  capabilitiesRead_ = lastCapabilities_;
  CapabilitySummary summary = SummarizeCapabilities(answer.text);
  // The bed the library turns a job about, for the pre-flight check.
  int32_t skipLine = 0, bedWidth = 0;
  const bool turnKnown = session_.JobParameters(skipLine, bedWidth);
  Update([&](PrinterSnapshot& state) {
    state.capabilities = std::move(summary);
    state.capabilitiesXml = answer.text;
    state.capabilitiesAt = EpochSeconds();
    // An unknown width clears the old one, so the pre-flight check does not compare with a stale
    // value.
    state.jobBedWidth = turnKnown ? std::optional<int>(bedWidth) : std::nullopt;
  });
}

void PrinterWorker::Probe(bool withCapabilities) {
  if (Reopen() && withCapabilities) ReadCapabilities();
}

// Decides a start on the printer's thread, then runs the job to its end before returning. A
// refusal leaves the spooled job and the last job's view as they were.
void PrinterWorker::HandleStart(const PendingStart& start) {
  SpoolJob job = start.job;
  // The slicer waits for this answer, so the printer is asked now whether it
  // is free, not trusted from the last look, unless that look was just now
  // (the one after the job before) and the server has held its port since.
  const bool open = (seenFree_ && Clock::now() - *seenFree_ < timings_.seenFreeFor) || Reopen();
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
      // A cancel left from the job before must not end this one.
      cancelRequested_ = false;
    }
    // Cleared under the lock that set state_.job, whose stage is Starting, so BusyLocked goes from
    // one reason to the other without a gap.
    startTakenUp_ = false;
    ChangedLocked();
  }
  if (open) {
    // The job is this printer's from here on, before anyone hears of it: a
    // queue that offers it again finds it started.
    job.state = SpoolState::Started;
    job.ranOn = printer_.id;
    job.startedAt = EpochSeconds();
    job.note.clear();
    std::string error;
    if (!spool_.Update(job, error)) log_.Line("printer " + printer_.id + ": " + error);
  }
  // Answered before RunJob, which returns only when the job has ended.
  start.decided(outcome);
  if (!open) {
    log_.Line("printer " + printer_.id + ": refused the job '" + job.name + "': " + outcome.message);
    return;
  }
  RunJob(job);
}

}  // namespace jexprint::server
