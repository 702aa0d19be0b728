// What the queue shows and lets change: a queue's listing (lpq), taking a
// job out of it or cancelling it (lprm), moving one to the front, and the
// kept jobs a printer's or a pool's file listing shows.
#include <algorithm>
#include <map>
#include <set>

#include "print_queue.h"

namespace jexprint::server {

namespace {

// A job on a printer as the printer's state tells it, when the spool no
// longer has it.
SpoolJob JobOfView(const JobView& view) {
  SpoolJob job;
  job.id = view.id;
  job.name = view.name;
  job.size = view.size;
  job.state = SpoolState::Started;
  job.startedAt = view.startedAt;
  return job;
}

}  // namespace

std::vector<QueueEntry> PrintQueue::Listing(const QueueTarget& target) const {
  std::map<std::string, SpoolJob> byId;
  for (SpoolJob& job : spool_.All()) byId.emplace(job.id, std::move(job));
  const std::string key = target.Key();
  std::vector<QueueEntry> entries;
  std::set<std::string> listed;
  // The jobs on the printers first: what runs, then what is being started.
  for (PrinterWorker* worker : Members(target)) {
    const PrinterSnapshot snapshot = worker->Snapshot();
    if (!snapshot.Running()) continue;
    const auto found = byId.find(snapshot.job->id);
    // A pool lists the jobs that were sent to it, not its printers' others.
    if (target.pool && (found == byId.end() || found->second.printerId != key)) continue;
    QueueEntry entry{found == byId.end() ? JobOfView(*snapshot.job) : found->second, 0,
                     JobStageName(snapshot.job->stage), worker->printer().id};
    listed.insert(entry.job.id);
    entries.push_back(std::move(entry));
  }
  std::vector<SpoolJob> queued;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [jobId, printerId] : assigned_) {
      const auto found = byId.find(jobId);
      if (found == byId.end() || listed.count(jobId)) continue;
      const bool ours = target.pool ? found->second.QueueKey() == key || found->second.printerId == key
                                    : printerId == key;
      if (!ours) continue;
      entries.push_back({found->second, 0, "starting", printerId});
      listed.insert(jobId);
    }
    queued = QueuedLocked(key);
  }
  int place = 0;
  for (SpoolJob& job : queued) {
    if (listed.count(job.id)) continue;
    entries.push_back({std::move(job), ++place, "queued", {}});
  }
  return entries;
}

PrintQueue::Removal PrintQueue::Remove(const QueueTarget& target, const std::string& jobId, SpoolJob* found) {
  const std::string key = target.Key();
  // A job that runs on one of the target's printers is cancelled there.
  for (PrinterWorker* worker : Members(target)) {
    const PrinterSnapshot snapshot = worker->Snapshot();
    if (!snapshot.Running() || snapshot.job->id != jobId) continue;
    std::optional<SpoolJob> job;
    for (SpoolJob& kept : spool_.All())
      if (kept.id == jobId) job = std::move(kept);
    if (target.pool && (!job || job->printerId != key)) continue;
    if (found) *found = job ? *job : JobOfView(*snapshot.job);
    if (worker->RequestCancel(jobId)) {
      log_.Line("printer " + worker->printer().id + ": cancel of the job '" + snapshot.job->name + "' asked for");
      return Removal::Cancelling;
    }
  }
  std::lock_guard lock(mutex_);
  for (SpoolJob& job : QueuedLocked(key)) {
    if (job.id != jobId) continue;
    if (found) *found = job;
    if (assigned_.count(jobId)) return Removal::Starting;
    // It goes back to what it was before it was queued: a stored job, or
    // one of the history.
    job.state = job.outcome.empty() ? SpoolState::Stored : SpoolState::Ended;
    job.queuedFor.clear();
    job.note = "Taken out of the queue before it started.";
    std::string error;
    if (!spool_.Update(job, error)) log_.Line(target.Describe() + ": " + error);
    if (found) *found = job;
    log_.Line(target.Describe() + ": took the job '" + job.name + "' (" + job.id + ") out of the queue");
    return Removal::Removed;
  }
  // Being started on one of the target's printers, from another queue.
  const auto assigned = assigned_.find(jobId);
  if (assigned != assigned_.end() && !target.pool && assigned->second == key) return Removal::Starting;
  return Removal::NotHere;
}

bool PrintQueue::MoveToFront(const QueueTarget& target, const std::string& jobId, SpoolJob* found) {
  std::lock_guard lock(mutex_);
  const std::vector<SpoolJob> queued = QueuedLocked(target.Key());
  const auto it = std::find_if(queued.begin(), queued.end(), [&](const SpoolJob& job) { return job.id == jobId; });
  if (it == queued.end() || assigned_.count(jobId)) return false;
  SpoolJob job = *it;
  if (found) *found = job;
  if (it == queued.begin()) return true;
  job.queueOrder = queued.front().queueOrder - 1;
  std::string error;
  if (!spool_.Update(job, error)) log_.Line(target.Describe() + ": " + error);
  log_.Line(target.Describe() + ": moved the job '" + job.name + "' (" + job.id + ") to the front of the queue");
  if (found) *found = job;
  return true;
}

void PrintQueue::Forget(const std::string& jobId) {
  std::lock_guard lock(needsMutex_);
  needs_.erase(jobId);
}

std::vector<SpoolJob> PrintQueue::FilesOf(const QueueTarget& target) const {
  if (target.pool) return spool_.Jobs(target.pool->owner);
  if (!target.printer) return {};
  const std::string& id = target.printer->printer().id;
  std::vector<SpoolJob> files = spool_.Jobs(id);
  // A pool's job that this printer ran last is one its /api/job names.
  for (const PrinterPool* pool : PoolsOf(id))
    for (SpoolJob& job : spool_.Jobs(pool->owner))
      if (job.ranOn == id) files.push_back(std::move(job));
  std::sort(files.begin(), files.end(), [](const SpoolJob& a, const SpoolJob& b) { return a.id < b.id; });
  return files;
}

std::optional<SpoolJob> PrintQueue::FindFile(const QueueTarget& target, const std::string& name) const {
  std::optional<SpoolJob> newest;
  for (SpoolJob& job : FilesOf(target))
    if (job.name == name) newest = std::move(job);
  return newest;
}

PrinterWorker& PrintQueue::Representative(const PrinterPool& pool) const {
  const QueueTarget target{nullptr, &pool};
  const std::vector<PrinterWorker*> members = Members(target);
  std::set<std::string> poolJobs;
  for (const SpoolJob& job : spool_.Jobs(pool.owner)) poolJobs.insert(job.id);
  PrinterWorker* newest = nullptr;
  std::tuple<bool, int64_t> newestKey{false, 0};
  for (PrinterWorker* worker : members) {
    const PrinterSnapshot snapshot = worker->Snapshot();
    if (!snapshot.job || !poolJobs.count(snapshot.job->id)) continue;
    // What runs comes before what ended; then the latest start.
    const std::tuple<bool, int64_t> key{snapshot.Running(), snapshot.job->startedAt};
    if (!newest || key > newestKey) newest = worker, newestKey = key;
  }
  if (newest) return *newest;
  for (PrinterWorker* worker : members)
    if (worker->Idle()) return *worker;
  return *members.front();
}

}  // namespace jexprint::server
