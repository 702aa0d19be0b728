// The print queue's decisions: a job sent to a printer or a pool, a printer
// seen free, a start that a printer took or refused. The listings and the
// edits of a queue are in queue_views.cpp.
#include "print_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <tuple>

#include "epoch_seconds.h"
#include "server_preflight.h"

namespace jexprint::server {

namespace {

// The id breaks ties, so jobs with the same queueOrder keep one order from call to call.
bool Earlier(const SpoolJob& a, const SpoolJob& b) {
  return std::tie(a.queueOrder, a.id) < std::tie(b.queueOrder, b.id);
}

// What a job needs, read from its file by descriptor.
std::optional<JobNeeds> ReadNeeds(int fd) {
  JobNeedsReader reader;
  constexpr size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> block(new char[kBlock]);
  while (true) {
    const ssize_t got = read(fd, block.get(), kBlock);
    // A signal interrupted the read before any data came, so it is simply made again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    reader.Feed(block.get(), static_cast<size_t>(got));
  }
  return reader.Finish();
}

std::string RefusalSentence(const QueueTarget& target, const std::vector<PrinterCheck>& checks) {
  // Only a single printer named directly gets the bare reason. A pool, even of one printer, gets a
  // sentence that lists each checked port with its reason, parted by semicolons.
  if (!target.pool && checks.size() == 1) return FirstRefusal(checks.front().result);
  std::string text = "no printer of the pool '" + (target.pool ? target.pool->name : std::string()) +
                     "' suits the job (pre-flight check): ";
  for (std::size_t i = 0; i < checks.size(); ++i)
    text += (i ? "; " : "") + checks[i].portName + ": " + FirstRefusal(checks[i].result);
  return text;
}

}  // namespace

// The key must match what SpoolJob::QueueKey() gives for a job sent to this target, since
// QueuedLocked finds a queue's jobs by comparing the two.
std::string QueueTarget::Key() const {
  if (pool) return pool->owner;
  return printer ? printer->printer().id : std::string();
}

std::string QueueTarget::Describe() const {
  if (pool) return "the pool '" + pool->name + "'";
  return printer ? "the printer on port " + printer->printer().portName : std::string("nothing");
}

// The workers are kept as plain pointers and must outlive the queue and any start still under way.
PrintQueue::PrintQueue(Spool& spool, ServerLog& log, std::vector<PrinterWorker*> workers,
                       std::vector<PrinterPool> pools, bool enabled, QueueSeams seams)
    : spool_(spool),
      log_(log),
      workers_(std::move(workers)),
      pools_(std::move(pools)),
      enabled_(enabled),
      seams_(std::move(seams)) {
  // The order goes on from the highest a restart finds.
  for (const SpoolJob& job : spool_.All()) nextOrder_ = std::max(nextOrder_, job.queueOrder + 1);
}

// The result points into pools_, so that vector must not change while a caller or a QueueTarget
// holds it.
const PrinterPool* PrintQueue::FindPool(const std::string& name) const {
  for (const PrinterPool& pool : pools_)
    if (pool.name == name) return &pool;
  return nullptr;
}

std::vector<const PrinterPool*> PrintQueue::PoolsOf(const std::string& printerId) const {
  std::vector<const PrinterPool*> found;
  for (const PrinterPool& pool : pools_)
    if (std::find(pool.printerIds.begin(), pool.printerIds.end(), printerId) != pool.printerIds.end())
      found.push_back(&pool);
  return found;
}

PrinterWorker* PrintQueue::FindWorker(const std::string& id) const {
  for (PrinterWorker* worker : workers_)
    if (worker->printer().id == id) return worker;
  return nullptr;
}

std::vector<PrinterWorker*> PrintQueue::Members(const QueueTarget& target) const {
  std::vector<PrinterWorker*> members;
  if (target.pool) {
    // An id without a worker is left out. A pool with no worker at all gives an empty list, which
    // Submit turns into a refusal.
    for (const std::string& id : target.pool->printerIds)
      if (PrinterWorker* worker = FindWorker(id)) members.push_back(worker);
  } else if (target.printer) {
    members.push_back(target.printer);
  }
  return members;
}

// The file is read with no lock held, so two threads may read the same job at once and store its
// needs twice, which does no harm. A failed read is not remembered and is tried again at the next
// call.
std::optional<JobNeeds> PrintQueue::NeedsOf(const SpoolJob& job) {
  {
    std::lock_guard lock(needsMutex_);
    const auto it = needs_.find(job.id);
    if (it != needs_.end()) return it->second;
  }
  const OwnedFd file = spool_.OpenJobFile(job);
  if (!file) return std::nullopt;
  auto needs = ReadNeeds(file.get());
  if (needs) {
    std::lock_guard lock(needsMutex_);
    needs_[job.id] = *needs;
  }
  return needs;
}

// The caller holds mutex_. Jobs already assigned to a printer are still in the list while their
// state is Queued; PlaceLocked and Dispatch leave them out themselves.
std::vector<SpoolJob> PrintQueue::QueuedLocked(const std::string& key) const {
  std::vector<SpoolJob> queued;
  for (SpoolJob& job : spool_.All())
    if (job.state == SpoolState::Queued && job.QueueKey() == key) queued.push_back(std::move(job));
  std::sort(queued.begin(), queued.end(), Earlier);
  return queued;
}

// Places count from 1 and pass over assigned jobs: with A assigned and B and C waiting, C is at
// place 2. A job that is not waiting gets 0.
int PrintQueue::PlaceLocked(const SpoolJob& job) const {
  int place = 0;
  for (const SpoolJob& queued : QueuedLocked(job.QueueKey())) {
    if (assigned_.count(queued.id)) continue;
    ++place;
    if (queued.id == job.id) return place;
  }
  return 0;
}

void PrintQueue::Answer(const std::string& jobId, SubmitOutcome outcome) {
  SubmitDone done;
  {
    std::lock_guard lock(mutex_);
    const auto it = waiting_.find(jobId);
    if (it == waiting_.end()) return;
    // The callback is taken out with its entry under the lock and called after it is released, so
    // a second Answer for the same job finds nothing, and the callback may call the queue again.
    done = std::move(it->second.done);
    if (outcome.checks.empty()) outcome.checks = std::move(it->second.checks);
    waiting_.erase(it);
  }
  if (done) done(outcome);
}

// Until the job is in waiting_, each way out calls done directly; after that, answers go through
// Answer, which lets only the first one through.
void PrintQueue::Submit(const SpoolJob& given, const QueueTarget& target, bool force, std::optional<JobNeeds> needs,
                        SubmitDone done) {
  SpoolJob job = given;
  SubmitOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    if (job.state == SpoolState::Queued) {
      outcome.kind = SubmitOutcome::Queued;
      outcome.place = PlaceLocked(job);
      outcome.message = "the job '" + job.name + "' waits in its queue already";
    } else if (job.state == SpoolState::Started || assigned_.count(job.id)) {
      outcome.kind = SubmitOutcome::Busy;
      outcome.message = "the job '" + job.name + "' is printing";
    }
  }
  // Relies on a new SubmitOutcome being Failed: any other kind means that the block above has
  // already settled the answer.
  if (outcome.kind != SubmitOutcome::Failed) return done(outcome);
  // A caller that knows the needs already spares the queue reading the file.
  if (needs) {
    std::lock_guard lock(needsMutex_);
    needs_[job.id] = std::move(*needs);
  }
  // A forced job has to be readable too, though its needs then refuse no printer.
  const auto read = NeedsOf(job);
  if (!read) {
    outcome.message = "the job '" + job.name + "' cannot be read in the spool";
    return done(outcome);
  }
  // Only a printer that passes may take the job (or any, when forced).
  const std::vector<PrinterWorker*> members = Members(target);
  std::vector<PrinterWorker*> passing;
  for (PrinterWorker* worker : members) {
    PrinterCheck check{worker->printer().id, worker->printer().portName,
                       CheckJobOn(*read, worker->printer(), worker->Snapshot())};
    if (force || !check.result.refused()) passing.push_back(worker);
    outcome.checks.push_back(std::move(check));
  }
  if (passing.empty()) {
    outcome.kind = SubmitOutcome::Refused;
    outcome.message = RefusalSentence(target, outcome.checks);
    return done(outcome);
  }
  job.force = force;
  {
    std::lock_guard lock(mutex_);
    // The entry goes in under the same lock as the queued record, so another thread that
    // dispatches the job at once finds somebody to answer.
    waiting_[job.id] = Waiting{std::move(done), outcome.checks, passing};
    if (enabled_) {
      job.state = SpoolState::Queued;
      job.queuedFor = target.Key() == job.printerId ? std::string() : target.Key();
      // A job sent again gets a new number and goes behind those already waiting.
      job.queueOrder = nextOrder_++;
      job.queuedAt = EpochSeconds();
      job.note.clear();
      // A record that cannot be written is a job the spool cannot keep.
      if (!spool_.Update(job, outcome.message) && outcome.message.empty()) outcome.message = "cannot queue the job";
    }
  }
  // A message at this point means that the record was not written; the kind is still Failed.
  if (!outcome.message.empty()) return Answer(job.id, outcome);
  if (!enabled_) return StartDirectly(job);
  log_.Line(target.Describe() + ": queued the job '" + job.name + "' (" + job.id + ")");
  // An idle printer takes the earliest job that suits it, which may be another one ahead of this
  // job.
  for (PrinterWorker* worker : members)
    if (worker->Idle()) Dispatch(*worker);
  // No printer took it at once: it waits at its place.
  SubmitOutcome queued;
  {
    std::lock_guard lock(mutex_);
    // Without an entry the client has its answer already; with an assignment, Decided will give it
    // when the printer has taken or refused the job.
    if (!waiting_.count(job.id) || assigned_.count(job.id)) return;
    queued.kind = SubmitOutcome::Queued;
    queued.place = PlaceLocked(job);
    queued.message = "the job waits in the queue of " + target.Describe() + " at place " +
                     std::to_string(queued.place);
  }
  Answer(job.id, queued);
}

// The caller holds mutex_ and must run what is put into after once it has let go of the lock.
// Otherwise the job and the printer stay marked as taken, since it is Decided, reached through
// that start, that removes both marks.
void PrintQueue::AssignLocked(PrinterWorker& worker, const SpoolJob& job, std::vector<std::function<void()>>& after) {
  assigned_[job.id] = worker.printer().id;
  starting_.insert(worker.printer().id);
  after.push_back([this, &worker, job] {
    seams_.start(worker, job, [this, &worker, job](const StartOutcome& outcome) {
      seams_.post([this, &worker, job, outcome] { Decided(job, worker, outcome); });
    });
  });
}

// Used when the queue is switched off. Each candidate is removed as it is tried, so a later call
// goes on with the rest: with A busy and B given the job, C is left, and Decided comes back here
// for C if B refuses.
void PrintQueue::StartDirectly(const SpoolJob& job) {
  std::vector<std::function<void()>> after;
  SubmitOutcome refused;
  {
    std::lock_guard lock(mutex_);
    const auto it = waiting_.find(job.id);
    if (it == waiting_.end()) return;
    std::vector<PrinterWorker*>& candidates = it->second.candidates;
    std::string why;
    while (!candidates.empty() && after.empty()) {
      PrinterWorker* worker = candidates.front();
      candidates.erase(candidates.begin());
      std::string busy;
      if (starting_.count(worker->printer().id))
        busy = "the printer on port " + worker->printer().portName + " is taking another job";
      else if (worker->Available(busy))
        AssignLocked(*worker, job, after);
      if (!busy.empty()) why += (why.empty() ? "" : "; ") + busy;
    }
    if (after.empty()) {
      refused.kind = SubmitOutcome::Busy;
      refused.message = why.empty() ? "no printer can take the job now" : why;
    }
  }
  for (auto& start : after) start();
  // When a start was made, the answer is left to Decided.
  if (after.empty()) Answer(job.id, refused);
}

void PrintQueue::Decided(const SpoolJob& job, PrinterWorker& worker, const StartOutcome& outcome) {
  {
    std::lock_guard lock(mutex_);
    // Both marks go first, because the dispatching below passes over assigned jobs and printers
    // that are still starting one.
    assigned_.erase(job.id);
    starting_.erase(worker.printer().id);
  }
  if (outcome.kind == StartOutcome::Accepted) {
    SubmitOutcome started;
    started.kind = SubmitOutcome::Started;
    started.printerId = worker.printer().id;
    Answer(job.id, started);
    return;
  }
  if (!enabled_) {
    // A server that is stopping does not try the remaining candidates.
    if (outcome.kind == StartOutcome::Stopping) {
      SubmitOutcome stopping;
      stopping.kind = SubmitOutcome::Stopping;
      stopping.message = outcome.message;
      return Answer(job.id, stopping);
    }
    // The next printer that may take it, if any; else the client hears why
    // this one did not.
    bool more = false;
    {
      std::lock_guard lock(mutex_);
      const auto it = waiting_.find(job.id);
      more = it != waiting_.end() && !it->second.candidates.empty();
    }
    // Called after the lock is released, because StartDirectly takes mutex_ itself.
    if (more) return StartDirectly(job);
    SubmitOutcome busy;
    busy.kind = SubmitOutcome::Busy;
    busy.message = outcome.message;
    return Answer(job.id, busy);
  }
  log_.Line("printer " + worker.printer().id + ": did not take the queued job '" + job.name + "': " + outcome.message);
  // It waits at its place; another printer that is free may take it now.
  if (outcome.kind != StartOutcome::Stopping) DispatchAll();
  SubmitOutcome queued;
  {
    std::lock_guard lock(mutex_);
    // DispatchAll may have given the job to another printer, whose own decision then brings the
    // answer.
    if (!waiting_.count(job.id) || assigned_.count(job.id)) return;
    queued.kind = SubmitOutcome::Queued;
    queued.place = PlaceLocked(job);
    queued.message = outcome.message + "; the job waits in the queue at place " + std::to_string(queued.place);
  }
  Answer(job.id, queued);
}

void PrintQueue::PrinterFree(PrinterWorker& worker) { Dispatch(worker); }

std::string PrintQueue::CheckBeforeSending(const SpoolJob& job, PrinterWorker& worker,
                                           const PrinterSnapshot& snapshot) {
  // NeedsOf returns a copy, so the stored entry can be removed below before the check uses the
  // needs.
  const auto needs = job.force ? std::nullopt : NeedsOf(job);
  {
    // The last look at what it needs, until it is sent again.
    std::lock_guard lock(needsMutex_);
    needs_.erase(job.id);
  }
  if (!needs) return {};  // forced, or its file is gone (the copy for the printer then says so)
  return FirstRefusal(CheckJobOn(*needs, worker.printer(), snapshot));
}

void PrintQueue::DispatchAll() {
  for (PrinterWorker* worker : workers_)
    if (worker->Idle()) Dispatch(*worker);
}

// Gives the printer at most one job. Candidates are copied under the lock, checked without it,
// since that may mean reading a file, and looked at again under the lock before one is assigned.
void PrintQueue::Dispatch(PrinterWorker& worker) {
  if (!enabled_) return;
  const std::string& printerId = worker.printer().id;
  std::vector<std::string> keys = {printerId};
  for (const PrinterPool* pool : PoolsOf(printerId)) keys.push_back(pool->owner);
  std::vector<SpoolJob> candidates;
  {
    std::lock_guard lock(mutex_);
    if (starting_.count(printerId)) return;
    for (const std::string& key : keys)
      for (SpoolJob& job : QueuedLocked(key))
        if (!assigned_.count(job.id)) candidates.push_back(std::move(job));
  }
  // Each queue is sorted only for itself, but the order numbers come from one counter: 5 and 9
  // from the printer's own queue and 7 from a pool become 5, 7, 9.
  std::sort(candidates.begin(), candidates.end(), Earlier);
  if (candidates.empty()) return;
  const PrinterSnapshot snapshot = worker.Snapshot();
  for (const SpoolJob& candidate : candidates) {
    if (!candidate.force) {
      // The check again, against what the printer reports now: a job
      // queued for it may no longer suit it, and one of a pool may suit
      // another printer only. Such a job waits, and the next one goes.
      const auto needs = NeedsOf(candidate);
      // A job whose file cannot be read stays queued, and the next one is tried.
      if (!needs) continue;
      const PreflightResult result = CheckJobOn(*needs, worker.printer(), snapshot);
      if (result.refused()) {
        const std::string note = "Waits for a printer it suits; the pre-flight check refuses it on port " +
                                 worker.printer().portName + ": " + FirstRefusal(result) + ".";
        // The record is written only when the reason changes, not at each dispatch that refuses
        // the job again.
        if (candidate.note != note) {
          std::lock_guard lock(mutex_);
          // The note goes into a fresh copy of the record, because the candidate was read before
          // the check and would undo changes made since.
          auto current = spool_.Get(candidate.printerId, candidate.id);
          if (current && current->state == SpoolState::Queued && !assigned_.count(candidate.id)) {
            current->note = note;
            std::string error;
            if (!spool_.Update(*current, error)) log_.Line("printer " + printerId + ": " + error);
          }
        }
        continue;
      }
    }
    std::vector<std::function<void()>> after;
    {
      std::lock_guard lock(mutex_);
      // Another thread may have given this printer a job during the check; then no later candidate
      // can go to it either.
      if (starting_.count(printerId) || !worker.Idle()) return;
      // The job may have been removed, started or moved to another queue meanwhile. That concerns
      // this job alone, so the loop goes on with the next.
      const auto current = spool_.Get(candidate.printerId, candidate.id);
      if (!current || current->state != SpoolState::Queued || assigned_.count(candidate.id) ||
          current->QueueKey() != candidate.QueueKey())
        continue;
      AssignLocked(worker, *current, after);
    }
    log_.Line("printer " + printerId + ": takes the queued job '" + candidate.name + "' (" + candidate.id + ")");
    for (auto& start : after) start();
    return;
  }
}

}  // namespace jexprint::server
