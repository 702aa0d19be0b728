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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  // A job is sent with the cartridges as read at most this long before (as
  // the look after the job before it reads them), else they are read again.
  std::chrono::milliseconds capabilitiesFresh{15000};
  // A start within this long of a look that found the printer free, on the
  // port the server holds since, needs no second look.
  std::chrono::milliseconds seenFreeFor{2000};
  std::chrono::milliseconds progressPoll{200};    // upload progress while it runs
  std::chrono::milliseconds statusPause{250};     // between job status queries (each takes a second)
  std::chrono::milliseconds startWait{30000};     // how long a start waits for the worker to take it up
  int unreachableLimit = 5;                       // job status answers in a row before giving up
};

struct StartOutcome {
  enum Kind { Accepted, Busy, NotOperational, Stopping } kind = Busy;
  std::string message;
};

using StartDecided = std::function<void(const StartOutcome&)>;

class PrinterWorker;
// Told on the worker's thread whenever the printer has been seen free and
// nothing is being started on it: after each look at it and after each job.
using IdleHook = std::function<void(PrinterWorker&)>;
// Asked on the worker's thread just before a job is sent, with what the
// printer reports now: empty to send it, else why not (the pre-flight check
// refuses it since the cartridges changed).
using SendCheck = std::function<std::string(const SpoolJob&, const PrinterSnapshot&)>;

// What became of G-code lines a client sent (the command, print head, tool
// and bed routes): the library's G-code query either took each line for the
// printer or said it would not.
struct GcodeOutcome {
  enum Kind {
    Taken,         // the library took every line
    NotTaken,      // the library's answer says nothing went to the printer
    Busy,          // an upload or a cancel holds the printer's port
    NotConnected,  // the printer is not open (disconnected, offline)
    Stopping,
  } kind = NotTaken;
  std::string message;                // a sentence, unless Taken
  std::string libraryAnswer;          // the library's answer to the last line asked
  std::vector<std::string> lines;     // as they go to the printer: turned as a job's moves are
};
using GcodeDone = std::function<void(const GcodeOutcome&)>;

class PrinterWorker {
 public:
  PrinterWorker(const LibraryApi& api, ServedPrinter printer, Spool& spool, ServerLog& log, WorkerTimings timings);
  ~PrinterWorker();
  PrinterWorker(const PrinterWorker&) = delete;
  PrinterWorker& operator=(const PrinterWorker&) = delete;

  // Set before Start.
  void SetIdleHook(IdleHook hook) { idleHook_ = std::move(hook); }
  void SetSendCheck(SendCheck check) { sendCheck_ = std::move(check); }
  void Start();
  // Ends the thread. An upload under way is stopped; a job the printer
  // already has is left to it and stays in the spool as started.
  void Stop();

  const ServedPrinter& printer() const { return printer_; }
  const WorkerTimings& timings() const { return timings_; }
  PrinterSnapshot Snapshot() const;

  // Reserves the printer for an upload that asks to print, so that a second
  // one is refused before it is received. False when it is taken.
  bool Reserve(std::string& why);
  void ReleaseReservation();
  // Prints a job from the spool. Returns at once: `decided` is called once,
  // from this call or from the worker's thread, when the printer is open for
  // the job or has refused it (busy, not operational, the server stopping).
  // Takes over a reservation. The ticket it returns can withdraw the start.
  std::shared_ptr<const void> StartJob(const SpoolJob& job, StartDecided decided);
  // Withdraws a start that the worker has not taken up yet (it is busy
  // looking at the printer): true, and `decided` is never called; false once
  // the worker has it, and its answer comes.
  bool WithdrawStart(const std::shared_ptr<const void>& ticket);
  // False when no job runs (or, with `jobId`, when the job that runs is
  // another one).
  bool RequestCancel(const std::string& jobId = {});
  // The printer was seen free at the last look, and no job runs, is being
  // started or has the printer reserved.
  bool Idle() const;
  // Whether a start would be taken up now: nothing runs or is being started,
  // and the printer is free or not looked at yet; else why not.
  bool Available(std::string& why) const;
  void RequestProbe();
  // G-code lines in the user's coordinates, for the library's G-code query on
  // the worker's thread. `done` is called once, from this call (refused at
  // once) or from the worker's thread.
  void SendGcode(std::vector<std::string> lines, GcodeDone done);
  // Closes the printer's context and stops looking at the printer until
  // Connect. False with the reason while a job runs or is being started.
  bool Disconnect(std::string& why);
  // Opens the printer again (also one that was not disconnected: a new look).
  void Connect();
  // Called with every new state, from whichever thread changed it, with the
  // worker's lock held (so in the order of the changes): it must only copy
  // and hand on. Set before Start.
  void SetObserver(std::function<void(const PrinterSnapshot&)> observer) { observer_ = std::move(observer); }

 private:
  struct PendingStart {
    SpoolJob job;
    StartDecided decided;
  };
  struct PendingGcode {
    std::vector<std::string> lines;
    GcodeDone done;
  };

  void Run();
  void Probe(bool withCapabilities);
  // Closes the context and opens the printer again; false when it refuses.
  bool Reopen();
  void ReadCapabilities();
  void HandleStart(const PendingStart& start);
  // Tells the idle hook when the printer is free.
  void OfferIdle();
  // The job itself (printer_job_run.cpp).
  void RunJob(SpoolJob job);
  // The job status until the printer reports the end; the outcome.
  JobOutcome FollowPrinter(bool cancelled);
  // What the spool keeps of the job; `attempted`: the upload began, so the
  // attempt counts among the job's prints.
  void EndJob(SpoolJob& job, JobOutcome outcome, const std::string& message, bool attempted = true);
  // The printer's job status answer; `cancelled`: the job was cancelled, so
  // its end no longer reads as printed.
  void RecordStatus(const std::string& text, bool cancelled);
  // What the cancel came to at the printer.
  void RecordCancel(const UploadCancelResult& result);
  bool BusyLocked(std::string& why) const;
  bool AvailableLocked(std::string& why) const;
  // The G-code lines clients left, each answered (printer_gcode.cpp).
  void ServeGcode();
  GcodeOutcome RunGcode(const std::vector<std::string>& lines);
  // A connect or disconnect a client asked for; false when there was none.
  bool ServeConnection();
  void ChangedLocked() {
    if (observer_) observer_(state_);
  }
  template <class Fn>
  void Update(Fn fn) {
    std::lock_guard lock(mutex_);
    fn(state_);
    ChangedLocked();
  }

  const LibraryApi& api_;
  const ServedPrinter printer_;
  Spool& spool_;
  ServerLog& log_;
  const WorkerTimings timings_;
  PrinterSession session_;
  int32_t jobNumber_ = 0;
  std::chrono::steady_clock::time_point lastCapabilities_{};  // the last query, answered or not
  std::optional<std::chrono::steady_clock::time_point> capabilitiesRead_;  // the last answered one
  std::optional<std::chrono::steady_clock::time_point> seenFree_;  // the last open that found it free
  IdleHook idleHook_;
  SendCheck sendCheck_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  PrinterSnapshot state_;
  std::shared_ptr<PendingStart> pendingStart_;
  bool startTakenUp_ = false;  // the worker is opening the printer for a start
  bool cancelRequested_ = false;
  bool probeRequested_ = false;
  std::vector<PendingGcode> gcode_;
  bool disconnectRequested_ = false;
  bool connectRequested_ = false;
  std::function<void(const PrinterSnapshot&)> observer_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace jexprint::server
