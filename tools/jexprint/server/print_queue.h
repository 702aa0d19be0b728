#pragma once
// The print queue: where a job goes once it is in the spool. A job for one
// printer, or for a pool of them, is checked against each printer it may go
// to (the pre-flight check); it starts on the first printer that is free and
// passes, or waits in its printer's or its pool's queue, and a printer that
// is seen free takes the oldest job waiting for it (its own queue and its
// pools' queues, in the order they came) that it passes. Without the queue
// (`serve --no-queue`) a job that finds no free printer is refused.
//
// A job is printed at most once for each time it is sent: it is marked as
// being started on one printer, under the queue's lock, before the start is
// asked of that printer's worker, and the worker writes it as started in the
// spool before it says it took it; a printer that refuses (busy, gone) gives
// it back at its place, for another. The order, the places and the marks
// that survive a restart are in the spool's records: a queued job waits for
// a printer that is seen free after the restart, and a started one is never
// sent again on its own.
//
// No HTTP here: the server's routes and the command line's listings use it.
// Everything that may write to the disk or read a job runs on the threads
// that call it (the disk threads and the printers' workers), never on a
// network thread.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "preflight_check.h"
#include "printer_pools.h"
#include "printer_worker.h"
#include "server_log.h"
#include "spool.h"

namespace jexprint::server {

// Where a job is sent: one printer, or any printer of a pool.
struct QueueTarget {
  PrinterWorker* printer = nullptr;
  const PrinterPool* pool = nullptr;
  // The key of its queue: the printer's id, or the pool's owner name.
  std::string Key() const;
  std::string Describe() const;  // "the printer on port SIM1", "the pool farm"
};

struct PrinterCheck {
  std::string printerId;
  std::string portName;
  PreflightResult result;
};

struct SubmitOutcome {
  enum Kind {
    Started,   // a printer took it
    Queued,    // it waits in the queue
    Refused,   // the pre-flight check refuses it on every printer it may go to
    Busy,      // no printer could take it, and there is no queue (or it already runs)
    Stopping,  // the server stops
    Failed,    // the spool could not keep it
  } kind = Failed;
  std::string printerId;  // Started: the printer that took it
  int place = 0;          // Queued: 1 for the next one to go
  std::string message;    // a sentence, for every kind but Started
  std::vector<PrinterCheck> checks;  // the pre-flight check on each printer it may go to
};

using SubmitDone = std::function<void(const SubmitOutcome&)>;

// One job in a queue's listing, as lpq shows it.
struct QueueEntry {
  SpoolJob job;
  int place = 0;          // 0: on a printer (being started, sent or printed); 1 is the next to go
  std::string state;      // "starting", "sending", "printing", "cancelling", "queued"
  std::string printerId;  // the printer it is on, for place 0
};

// How the queue reaches the printers and the disk threads.
struct QueueSeams {
  // Asks the worker to start the job; `decided` is called once, from any thread.
  std::function<void(PrinterWorker&, const SpoolJob&, StartDecided)> start;
  // Runs work on a thread that may wait for the disk.
  std::function<void(std::function<void()>)> post;
};

class PrintQueue {
 public:
  PrintQueue(Spool& spool, ServerLog& log, std::vector<PrinterWorker*> workers, std::vector<PrinterPool> pools,
             bool enabled, QueueSeams seams);
  PrintQueue(const PrintQueue&) = delete;
  PrintQueue& operator=(const PrintQueue&) = delete;

  bool enabled() const { return enabled_; }
  const std::vector<PrinterPool>& pools() const { return pools_; }
  const PrinterPool* FindPool(const std::string& name) const;
  // The pools the printer belongs to.
  std::vector<const PrinterPool*> PoolsOf(const std::string& printerId) const;
  // The printers a job for the target may go to, in their order.
  std::vector<PrinterWorker*> Members(const QueueTarget& target) const;

  // Sends a job in the spool to the target: checked, then started or queued.
  // `needs`: what the job needs, when it was read as it arrived (else its
  // file is read here). `force` overrides the pre-flight check's refusal.
  // `done` is told once, from any thread. Called on a disk thread.
  void Submit(const SpoolJob& job, const QueueTarget& target, bool force, std::optional<JobNeeds> needs,
              SubmitDone done);
  // The workers' idle hook: the printer takes the next job it may.
  void PrinterFree(PrinterWorker& worker);
  // The workers' send check: the refusal of the pre-flight check against
  // what the printer reports now, unless the job was forced; empty to send.
  std::string CheckBeforeSending(const SpoolJob& job, PrinterWorker& worker, const PrinterSnapshot& snapshot);

  // The jobs on the target's printers and in its queue, the running first
  // (place 0), then the waiting ones in their order.
  std::vector<QueueEntry> Listing(const QueueTarget& target) const;

  enum class Removal {
    Removed,     // out of the queue; the job stays in the spool, not printed
    Cancelling,  // it was running: its printer was asked to cancel it
    Starting,    // it is being started on a printer just now
    NotHere,     // no such job in this queue or on its printers
  };
  // lprm: takes a waiting job out of the queue, or cancels the running one.
  // Called on a disk thread.
  Removal Remove(const QueueTarget& target, const std::string& jobId, SpoolJob* found = nullptr);
  // Puts a waiting job first in its queue; false when it does not wait there.
  // Called on a disk thread.
  bool MoveToFront(const QueueTarget& target, const std::string& jobId, SpoolJob* found = nullptr);
  // The job's file is gone from the spool.
  void Forget(const std::string& jobId);

  // The kept jobs a target's file listing shows: a printer's own, and the
  // jobs of its pools that it ran last; a pool's own.
  std::vector<SpoolJob> FilesOf(const QueueTarget& target) const;
  std::optional<SpoolJob> FindFile(const QueueTarget& target, const std::string& name) const;
  // The printer a pool's OctoPrint answers (its job, its state) speak for:
  // the one that runs (or last ran) the pool's newest job, else the first
  // free one, else the first.
  PrinterWorker& Representative(const PrinterPool& pool) const;

 private:
  struct Waiting {
    SubmitDone done;
    std::vector<PrinterCheck> checks;
    std::vector<PrinterWorker*> candidates;  // without the queue: the printers still to try
  };

  std::optional<JobNeeds> NeedsOf(const SpoolJob& job);
  // Offers the printer the oldest job waiting for it that it passes.
  void Dispatch(PrinterWorker& worker);
  // Every free printer takes what it may.
  void DispatchAll();
  // Without the queue: the job starts on the first of its candidates that can take it.
  void StartDirectly(const SpoolJob& job);
  // Under the lock: marks the job as being started there and asks the worker.
  void AssignLocked(PrinterWorker& worker, const SpoolJob& job, std::vector<std::function<void()>>& after);
  void Decided(const SpoolJob& job, PrinterWorker& worker, const StartOutcome& outcome);
  // The job's place among those waiting in its queue (1 first); 0 when it does not wait.
  int PlaceLocked(const SpoolJob& job) const;
  std::vector<SpoolJob> QueuedLocked(const std::string& key) const;
  PrinterWorker* FindWorker(const std::string& id) const;
  void Answer(const std::string& jobId, SubmitOutcome outcome);

  Spool& spool_;
  ServerLog& log_;
  const std::vector<PrinterWorker*> workers_;
  const std::vector<PrinterPool> pools_;
  const bool enabled_;
  const QueueSeams seams_;

  mutable std::mutex mutex_;
  int64_t nextOrder_ = 1;
  std::map<std::string, std::string> assigned_;  // job id -> the printer it is being started on
  std::set<std::string> starting_;               // printers with a start under way
  std::map<std::string, Waiting> waiting_;       // job id -> the client that waits for its start
  std::mutex needsMutex_;
  std::map<std::string, JobNeeds> needs_;        // job id -> what it needs, until it is sent
};

}  // namespace jexprint::server
