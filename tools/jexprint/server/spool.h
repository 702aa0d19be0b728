#pragma once
// The private spool: every uploaded job is streamed into its own folder and
// kept until the printer reports the job's end. A restart finds the jobs
// again; those that were never started are reported, never resent on their
// own. One folder per printer, one per job:
//   <spool>/<printer>/<job id>/job.gcode   the job as the client sent it
//   <spool>/<printer>/<job id>/job.json    its record (written last)
//   <spool>/<printer>/<job id>/work/       the copy the library rewrites and
//                                          the files it writes beside it
// A folder without job.json is an upload that never completed.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace jexprint::server {

enum class SpoolState {
  Stored,   // received, not started
  Started,  // handed to the printer; the server has not seen its end
};

struct SpoolJob {
  std::string id;  // sortable by arrival: "20250101-120000-123456-a1b2"
  std::string printerId;
  std::string name;  // the safe base name the client gave
  uint64_t size = 0;
  int64_t receivedAt = 0;  // seconds since the epoch
  SpoolState state = SpoolState::Stored;
  int64_t startedAt = 0;
  std::string note;    // why the job is still here after an attempt
  std::string folder;  // its folder in the spool
  std::string JobFile() const { return folder + "/job.gcode"; }
};

class Spool;

// An upload on its way into the spool. Removed with everything it wrote
// unless Commit succeeds: a client that goes away mid-upload leaves nothing.
class SpoolUpload {
 public:
  ~SpoolUpload();
  SpoolUpload(const SpoolUpload&) = delete;
  SpoolUpload& operator=(const SpoolUpload&) = delete;
  bool Write(const char* data, size_t length);
  uint64_t bytes() const { return bytes_; }
  const std::string& error() const { return error_; }
  // Publishes the job; replaces a stored (not started) job of the same name
  // on the same printer, as a slicer's upload of the same file expects.
  std::optional<SpoolJob> Commit();

 private:
  friend class Spool;
  SpoolUpload(Spool& spool, SpoolJob job, int fd) : spool_(spool), job_(std::move(job)), fd_(fd) {}
  bool Flush();
  Spool& spool_;
  SpoolJob job_;
  int fd_ = -1;
  uint64_t bytes_ = 0;
  std::string buffer_;  // the writes are gathered: the client's bytes come a few kilobytes at a time
  bool committed_ = false;
  std::string error_;
};

class Spool {
 public:
  // Creates the folder (0700) or checks an existing one: it must not be
  // writable by others. Then removes what incomplete uploads and earlier
  // runs' work folders left, and loads the job records.
  static std::unique_ptr<Spool> Open(const std::string& dir, std::string& error);

  const std::string& dir() const { return dir_; }
  std::unique_ptr<SpoolUpload> BeginUpload(const std::string& printerId, const std::string& name,
                                           std::string& error);
  // The printer's jobs, oldest first.
  std::vector<SpoolJob> Jobs(const std::string& printerId) const;
  // The newest job of that name on the printer.
  std::optional<SpoolJob> FindByName(const std::string& printerId, const std::string& name) const;
  std::optional<SpoolJob> Get(const std::string& printerId, const std::string& id) const;
  bool Update(const SpoolJob& job, std::string& error);
  void Remove(const SpoolJob& job);
  // A fresh, empty work folder in the job's folder.
  std::optional<std::string> MakeWorkFolder(const SpoolJob& job, std::string& error);
  void RemoveWorkFolder(const SpoolJob& job);
  uint64_t FreeBytes() const;
  uint64_t TotalBytes() const;
  // What Open cleaned up, for the log.
  const std::vector<std::string>& recoveryNotes() const { return recoveryNotes_; }

 private:
  friend class SpoolUpload;
  explicit Spool(std::string dir) : dir_(std::move(dir)) {}
  void Recover();
  bool WriteRecord(const SpoolJob& job, std::string& error);
  void Publish(const SpoolJob& job);

  std::string dir_;
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, SpoolJob>> jobs_;  // printer -> id -> job
  std::vector<std::string> recoveryNotes_;
};

const char* SpoolStateName(SpoolState state);

}  // namespace jexprint::server
