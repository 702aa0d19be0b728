#pragma once
// The private spool: every uploaded job is streamed into its own folder and
// kept, waiting, queued, printing, and after its end as history (up to the
// limits in count and bytes, oldest removed first), so that it can be printed
// again. A restart finds the jobs again; those that were never started are
// reported, never resent on their own, and the queued ones wait in their
// queues. One folder per printer (or pool), one per job:
//   <spool>/<printer>/<job id>/job.gcode   the job as the client sent it
//   <spool>/<printer>/<job id>/job.json    its record (written last)
//   <spool>/<printer>/<job id>/work/       the copy the library rewrites and
//                                          the files it writes beside it
//   <spool>/@<pool>/<job id>/...           a job sent to a pool
// A folder without job.json is an upload that never completed. The record's
// fields that an older server did not write read as their defaults.
//
// The spool, its parent and every folder in it belong to the server's user
// and are closed to others, or the spool is not opened. Everything in it is
// reached from the spool's own descriptor (openat, unlinkat with O_NOFOLLOW),
// so no link anyone put there is ever followed. The spool is locked while a
// server has it open.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "job_content_check.h"
#include "owned_fd.h"

namespace jexprint::server {

enum class SpoolState {
  Stored,   // received, not started and not queued
  Queued,   // waiting in its printer's or its pool's queue
  Started,  // handed to the printer; the server has not seen its end
  Ended,    // its last attempt ended (printed, cancelled, failed): history
};

// The prints of a job, as OctoPrint's file listings count them.
struct PrintTally {
  int successes = 0;
  int failures = 0;
  int64_t lastAt = 0;       // when the last one ended; 0: never printed
  bool lastSuccess = false;
  int64_t lastSeconds = 0;  // how long the last one took
};

struct SpoolJob {
  std::string id;  // sortable by arrival: "20250101-120000-123456-a1b2"
  // Whose job it is: the printer's id, or for a job sent to a pool "@" and
  // the pool's name (PoolOwner). The job's folder is named after it.
  std::string printerId;
  std::string name;  // the safe base name the client gave
  uint64_t size = 0;
  int64_t receivedAt = 0;  // seconds since the epoch
  SpoolState state = SpoolState::Stored;
  int64_t startedAt = 0;
  std::string note;    // why the job is still here after an attempt, or waits
  std::string folder;  // its folder in the spool
  // The queue it waits in while queued: a printer's id or a pool's owner
  // name; empty: its owner's (a job of a pool printed again on one printer).
  std::string queuedFor;
  int64_t queueOrder = 0;  // the place in its queue: the lowest goes first
  int64_t queuedAt = 0;
  bool force = false;      // printed although the pre-flight check refuses it
  std::string ranOn;       // the printer that took it last
  std::string outcome;     // how its last attempt ended (JobOutcomeName); empty before one
  int64_t endedAt = 0;
  PrintTally prints;
  // Found started when the spool was opened: it ran when an earlier server
  // stopped (not kept in the record).
  bool startedBeforeOpen = false;
  std::string JobFile() const { return folder + "/job.gcode"; }
  const std::string& QueueKey() const { return queuedFor.empty() ? printerId : queuedFor; }
};

// The owner of a pool's jobs (SpoolJob::printerId): "@" and its name. No
// printer's id begins with "@".
std::string PoolOwner(const std::string& poolName);
bool IsPoolOwner(const std::string& owner);

// "stored", "queued", "printing" (started by this server), "interrupted"
// (started by an earlier one) or "ended", as /api/files and /printers label
// a kept job.
const char* SpoolJobLabel(const SpoolJob& job);

// How many ended jobs the spool keeps, and how many bytes of them. The
// oldest go first; never a job that waits or runs, nor the last job of each
// printer (the one its /api/job names).
struct HistoryLimits {
  std::size_t jobs = 100;
  uint64_t bytes = uint64_t{2} << 30;
};

// Why the spool refused an upload or a step of a job. The kind decides the
// answer to the client; the reason is a short code for machines.
struct SpoolRefusal {
  enum Kind {
    None,
    Content,  // not a G-code job (empty, NUL bytes, not text); reason: ContentProblemCode
    NoSpace,  // the spool's disk is full; reason "no-space"
    Io,       // any other failure of the disk; reason "io-error"
  } kind = None;
  std::string reason;
  std::string sentence;
  explicit operator bool() const { return kind != None; }
};

// The refusal for a failed step of the disk: ENOSPC and EDQUOT are NoSpace
// ("... no space left on the spool's disk"), anything else Io.
SpoolRefusal DiskRefusal(int error, const std::string& step);

class Spool;

// An upload on its way into the spool. Its bytes pass the job content check
// as they arrive (job_content_check.h): NUL bytes refuse it at once, an
// empty job or one that is not text at Commit. Removed with everything it
// wrote unless Commit succeeds: a client that goes away mid-upload, a refused
// job and a full disk leave nothing.
class SpoolUpload {
 public:
  ~SpoolUpload();
  SpoolUpload(const SpoolUpload&) = delete;
  SpoolUpload& operator=(const SpoolUpload&) = delete;
  // False when the upload is refused (refusal()); nothing more may be written.
  bool Write(const char* data, size_t length);
  uint64_t bytes() const { return bytes_; }
  const SpoolRefusal& refusal() const { return refusal_; }
  const std::string& error() const { return refusal_.sentence; }
  // Publishes the job beside any other of its name; Spool::Supersede then
  // removes those once the job is taken (a refused one leaves them).
  std::optional<SpoolJob> Commit();

 private:
  friend class Spool;
  SpoolUpload(Spool& spool, SpoolJob job, OwnedFd printerFolder, OwnedFd jobFolder, OwnedFd file);
  bool Flush();
  bool Refuse(SpoolRefusal refusal);
  Spool& spool_;
  SpoolJob job_;
  OwnedFd printerFolder_;
  OwnedFd jobFolder_;
  OwnedFd file_;
  uint64_t bytes_ = 0;
  std::string buffer_;  // the writes are gathered: the client's bytes come a few kilobytes at a time
  JobContentCheck check_;
  bool committed_ = false;
  SpoolRefusal refusal_;
};

class Spool {
 public:
  // Creates the folder (0700) or checks an existing one and its parent (this
  // user's, closed to others), locks it, removes what incomplete uploads and
  // earlier runs' work folders left, and loads the job records. nullptr with
  // the reason in `error`; `inUse` is set when another server has it open.
  static std::unique_ptr<Spool> Open(const std::string& dir, std::string& error, bool* inUse = nullptr);

  const std::string& dir() const { return dir_; }
  std::unique_ptr<SpoolUpload> BeginUpload(const std::string& printerId, const std::string& name,
                                           SpoolRefusal& refusal);
  std::unique_ptr<SpoolUpload> BeginUpload(const std::string& printerId, const std::string& name,
                                           std::string& error);
  // The printer's (or pool's) jobs, oldest first.
  std::vector<SpoolJob> Jobs(const std::string& printerId) const;
  // Every job in the spool, of every printer and pool.
  std::vector<SpoolJob> All() const;
  // The newest job of that name on the printer.
  std::optional<SpoolJob> FindByName(const std::string& printerId, const std::string& name) const;
  std::optional<SpoolJob> Get(const std::string& printerId, const std::string& id) const;
  // Writes the job's record (a started job is this server's from then on).
  // A job that ends makes room in the history (HistoryLimits).
  bool Update(const SpoolJob& job, std::string& error);
  void Remove(const SpoolJob& job);
  // Removes the stored and ended jobs (neither waiting nor running) of the
  // job's name on its printer, other than the job itself, as a slicer's
  // upload of the same file expects; the removed ones.
  std::vector<SpoolJob> Supersede(const SpoolJob& job);
  // The limits of the history, applied after every job's end (and by
  // TrimHistory when called).
  void SetHistoryLimits(HistoryLimits limits);
  // Removes the oldest ended jobs beyond the limits; the ones removed.
  std::vector<SpoolJob> TrimHistory();
  // A fresh, empty work folder in the job's folder; its path.
  std::optional<std::string> MakeWorkFolder(const SpoolJob& job, std::string& error);
  // A fresh work folder with a copy of the job in it, for the library to
  // rewrite; the copy's path. On failure nothing of it is left.
  std::optional<std::string> CopyToWork(const SpoolJob& job, SpoolRefusal& refusal);
  void RemoveWorkFolder(const SpoolJob& job);
  // The job as the client sent it, opened for reading by descriptor
  // without following a link; not open when it is gone.
  OwnedFd OpenJobFile(const SpoolJob& job) const;
  uint64_t FreeBytes() const;
  uint64_t TotalBytes() const;
  // What Open cleaned up or left alone, for the log.
  const std::vector<std::string>& recoveryNotes() const { return recoveryNotes_; }

 private:
  friend class SpoolUpload;
  Spool(std::string dir, OwnedFd fd) : dir_(std::move(dir)), fd_(std::move(fd)) {}
  std::string Recover();
  OwnedFd OpenPrinterFolder(const std::string& printerId, bool create, SpoolRefusal& refusal) const;
  OwnedFd OpenJobFolder(const SpoolJob& job) const;
  SpoolRefusal WriteRecord(int jobFolder, const SpoolJob& job);
  void Publish(const SpoolJob& job);

  std::string dir_;
  OwnedFd fd_;  // the spool folder, locked
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, SpoolJob>> jobs_;  // printer -> id -> job
  HistoryLimits history_;
  std::vector<std::string> recoveryNotes_;
};

const char* SpoolStateName(SpoolState state);
// The state a record names; an unknown name (or none) is Stored.
SpoolState SpoolStateNamed(const std::string& name);

}  // namespace jexprint::server
