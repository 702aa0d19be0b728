#pragma once
// One printer's own thread. It alone calls the library for the printer: it
// opens the printer (one context), asks it whether it is free, runs each job
// (PrintFile on a second thread of its own, the upload's progress and the
// job status from the library), and cancels. Requests from clients never
// touch the printer: they read a snapshot and leave a request for the
// worker, so a second command can never open a port a job is using.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "library_api.h"
#include "printer_registry.h"
#include "printer_session.h"
#include "upload_cancel.h"
#include "printer_snapshot.h"
#include "server_log.h"
#include "spool.h"

namespace jexprint::server {

struct WorkerTimings {
  std::chrono::milliseconds idleProbe{10000};     // re-check a free printer
  std::chrono::milliseconds offlineProbe{3000};   // look for a printer that is gone or busy
  std::chrono::milliseconds capabilitiesEvery{30000};
  std::chrono::milliseconds progressPoll{200};    // upload progress while it runs
  std::chrono::milliseconds statusPause{250};     // between job status queries (each takes a second)
  std::chrono::milliseconds startWait{30000};     // how long a client waits for the printer to open
  int unreachableLimit = 5;                       // job status answers in a row before giving up
};

struct StartOutcome {
  enum Kind { Accepted, Busy, NotOperational, Stopping } kind = Busy;
  std::string message;
};

class PrinterWorker {
 public:
  PrinterWorker(const LibraryApi& api, ServedPrinter printer, Spool& spool, ServerLog& log, WorkerTimings timings);
  ~PrinterWorker();
  PrinterWorker(const PrinterWorker&) = delete;
  PrinterWorker& operator=(const PrinterWorker&) = delete;

  void Start();
  // Ends the thread. An upload under way is stopped; a job the printer
  // already has is left to it and stays in the spool as started.
  void Stop();

  const ServedPrinter& printer() const { return printer_; }
  PrinterSnapshot Snapshot() const;

  // Reserves the printer for an upload that asks to print, so that a second
  // one is refused before it is received. False when it is taken.
  bool Reserve(std::string& why);
  void ReleaseReservation();
  // Prints a job from the spool. Waits until the printer is open for it or
  // has refused (busy, not operational). Takes over a reservation.
  StartOutcome StartJob(const SpoolJob& job);
  // False when no job runs.
  bool RequestCancel();
  void RequestProbe();

 private:
  struct PendingStart {
    SpoolJob job;
    bool decided = false;
    StartOutcome outcome;
  };

  void Run();
  void Probe(bool withCapabilities);
  // Closes the context and opens the printer again; false when it refuses.
  bool Reopen();
  void ReadCapabilities();
  void HandleStart(PendingStart& start);
  // The job itself (printer_job_run.cpp).
  void RunJob(SpoolJob job);
  // The job status until the printer reports the end; the outcome.
  JobOutcome FollowPrinter(bool cancelled);
  void EndJob(SpoolJob& job, JobOutcome outcome, const std::string& message);
  // The printer's job status answer; `cancelled`: the job was cancelled, so
  // its end no longer reads as printed.
  void RecordStatus(const std::string& text, bool cancelled);
  // What the cancel came to at the printer.
  void RecordCancel(const UploadCancelResult& result);
  bool BusyLocked(std::string& why) const;
  template <class Fn>
  void Update(Fn fn) {
    std::lock_guard lock(mutex_);
    fn(state_);
  }

  const LibraryApi& api_;
  const ServedPrinter printer_;
  Spool& spool_;
  ServerLog& log_;
  const WorkerTimings timings_;
  PrinterSession session_;
  int32_t jobNumber_ = 0;
  std::chrono::steady_clock::time_point lastCapabilities_{};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable decided_;
  PrinterSnapshot state_;
  PendingStart* pendingStart_ = nullptr;
  bool cancelRequested_ = false;
  bool probeRequested_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace jexprint::server
