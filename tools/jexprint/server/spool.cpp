/*
 * Keeps print jobs on disk, with an index of them in memory. BeginUpload makes a folder and an
 * open job file, Write gathers and writes the bytes, and Commit syncs them, writes the record and
 * enters the job in the index; an upload dropped before that deletes its folder. Open rebuilds the
 * index from the records before it hands the Spool out, so that step needs no lock. Later the
 * mutex guards the index but not the file work, and lookups return copies, so callers change a job
 * through Update.
 */
#include "spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "epoch_seconds.h"
#include "private_files.h"
#include "safe_name.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace jexprint::server {

namespace {

constexpr char kRecordFile[] = "job.json";
// Must match the name in SpoolJob::JobFile: BeginUpload creates the file by that one, and Recover
// looks for it by this one.
constexpr char kJobFile[] = "job.gcode";
constexpr char kWorkFolder[] = "work";
// Uploads are written in pieces of this size (the client's bytes arrive a few
// kilobytes at a time).
constexpr size_t kWriteChunk = 1 << 20;

// Sortable by arrival: the time to the microsecond, and a random tail that
// keeps two uploads of the same microsecond apart.
std::string NewJobId() {
  static std::mt19937 random{std::random_device{}()};
  static std::mutex randomMutex;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Only the fraction of the second is kept, padded to six digits so that ids sort as text in time
  // order: 42 microseconds become "-000042", before "-000100".
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::lock_guard lock(randomMutex);
  char tail[24];
  std::snprintf(tail, sizeof tail, "-%06lld-%04x", static_cast<long long>(micros),
                static_cast<unsigned>(random() & 0xFFFF));
  return std::string(stamp) + tail;
}

json RecordOf(const SpoolJob& job) {
  return json{{"id", job.id},
              {"printer", job.printerId},
              {"name", job.name},
              {"size", job.size},
              {"receivedAt", job.receivedAt},
              {"state", SpoolStateName(job.state)},
              {"startedAt", job.startedAt},
              {"note", job.note}};
}

std::optional<SpoolJob> ReadRecord(const fs::path& folder) {
  std::ifstream in(folder / kRecordFile, std::ios::binary);
  if (!in) return std::nullopt;
  const json record = json::parse(in, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  SpoolJob job;
  job.id = record.value("id", "");
  job.printerId = record.value("printer", "");
  job.name = SafeJobName(record.value("name", ""));
  job.size = record.value("size", uint64_t{0});
  job.receivedAt = record.value("receivedAt", int64_t{0});
  // Any other or missing state counts as stored, so the job is treated as not yet started.
  job.state = record.value("state", "") == "started" ? SpoolState::Started : SpoolState::Stored;
  job.startedAt = record.value("startedAt", int64_t{0});
  job.note = record.value("note", "");
  job.folder = folder.string();
  // The folder's name is the job's identity; a copied or renamed folder fails here and Recover
  // removes it.
  if (job.id != folder.filename().string()) return std::nullopt;
  return job;
}

}  // namespace

const char* SpoolStateName(SpoolState state) { return state == SpoolState::Started ? "started" : "stored"; }

// --- SpoolUpload

SpoolUpload::~SpoolUpload() {
  if (fd_ >= 0) close(fd_);
  // Covers an upload dropped midway and a Commit that failed; after success the folder belongs to
  // the job.
  if (!committed_) {
    std::error_code ec;
    fs::remove_all(job_.folder, ec);
  }
}

bool SpoolUpload::Write(const char* data, size_t length) {
  // bytes_ counts what was received, including bytes still in the buffer. With pieces of 16 KiB,
  // the 64th fills 1 MiB and triggers the write.
  buffer_.append(data, length);
  bytes_ += length;
  return buffer_.size() < kWriteChunk || Flush();
}

bool SpoolUpload::Flush() {
  const char* data = buffer_.data();
  size_t length = buffer_.size();
  while (length > 0) {
    const ssize_t n = write(fd_, data, length);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the data, and the loop goes on from there; 0 counts as a
    // failure, as it could otherwise loop forever.
    if (n <= 0) {
      error_ = std::string("cannot write the job into the spool: ") + std::strerror(errno);
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

std::optional<SpoolJob> SpoolUpload::Commit() {
  // The bytes are on the disk before the record says the job is there.
  if (!Flush()) return std::nullopt;
  if (fsync(fd_) != 0 || close(fd_) != 0) {
    fd_ = -1;
    error_ = std::string("cannot store the job in the spool: ") + std::strerror(errno);
    return std::nullopt;
  }
  // The number may soon belong to another open file, so the destructor must not close it again.
  fd_ = -1;
  job_.size = bytes_;
  job_.receivedAt = EpochSeconds();
  // Recover accepts a folder as a job only if this record exists, so a crash before here leaves an
  // upload that the next start removes.
  if (!spool_.WriteRecord(job_, error_)) return std::nullopt;
  committed_ = true;
  spool_.Publish(job_);
  return job_;
}

// --- Spool

std::unique_ptr<Spool> Spool::Open(const std::string& dir, std::string& error) {
  error = MakePrivateDirs(dir);
  if (error.empty()) error = RequireNotWritableByOthers(dir);
  if (!error.empty()) return nullptr;
  std::unique_ptr<Spool> spool(new Spool(dir));
  spool->Recover();
  return spool;
}

void Spool::Recover() {
  std::error_code ec;
  for (const auto& printer : fs::directory_iterator(dir_, ec)) {
    if (!printer.is_directory()) continue;
    for (const auto& entry : fs::directory_iterator(printer.path(), ec)) {
      if (!entry.is_directory()) continue;
      auto job = ReadRecord(entry.path());
      if (!job || job->printerId != printer.path().filename().string() ||
          !fs::is_regular_file(entry.path() / kJobFile)) {
        recoveryNotes_.push_back("removed the incomplete upload " + entry.path().string());
        fs::remove_all(entry.path(), ec);
        continue;
      }
      if (fs::exists(entry.path() / kWorkFolder)) fs::remove_all(entry.path() / kWorkFolder, ec);
      jobs_[job->printerId][job->id] = *job;
    }
  }
}

std::unique_ptr<SpoolUpload> Spool::BeginUpload(const std::string& printerId, const std::string& name,
                                                std::string& error) {
  SpoolJob job;
  job.printerId = printerId;
  job.name = SafeJobName(name);
  job.id = NewJobId();
  // Recover compares this folder's name with the record's printer id, so a job outlives a restart
  // only if PrinterIdFor leaves the id unchanged.
  const fs::path printerFolder = fs::path(dir_) / PrinterIdFor(printerId);
  job.folder = (printerFolder / job.id).string();
  error = MakePrivateDirs(printerFolder.string());
  if (!error.empty()) return nullptr;
  // mkdir fails on an existing folder, so a repeated id gives an error instead of two uploads in
  // one place.
  if (mkdir(job.folder.c_str(), 0700) != 0) {
    error = "cannot make a folder in the spool: " + std::string(std::strerror(errno));
    return nullptr;
  }
  const int fd = open(job.JobFile().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create the job in the spool: " + std::string(std::strerror(errno));
    std::error_code ec;
    fs::remove_all(job.folder, ec);
    return nullptr;
  }
  return std::unique_ptr<SpoolUpload>(new SpoolUpload(*this, std::move(job), fd));
}

bool Spool::WriteRecord(const SpoolJob& job, std::string& error) {
  return WriteFileAtomically(job.folder + "/" + kRecordFile, RecordOf(job).dump(2) + "\n", 0600, error);
}

// For example, with a stored and a started "a.gcode" present, a new one replaces the stored one,
// while the started one stays. The old folders are deleted after the lock is released, so slow
// disk work does not hold up lookups.
void Spool::Publish(const SpoolJob& job) {
  std::vector<SpoolJob> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& printer = jobs_[job.printerId];
    for (auto it = printer.begin(); it != printer.end();) {
      if (it->second.name == job.name && it->second.state == SpoolState::Stored) {
        replaced.push_back(it->second);
        it = printer.erase(it);
      } else {
        ++it;
      }
    }
    printer[job.id] = job;
  }
  std::error_code ec;
  for (const auto& old : replaced) fs::remove_all(old.folder, ec);
}

std::vector<SpoolJob> Spool::Jobs(const std::string& printerId) const {
  std::lock_guard lock(mutex_);
  std::vector<SpoolJob> list;
  const auto it = jobs_.find(printerId);
  if (it == jobs_.end()) return list;
  for (const auto& [id, job] : it->second) list.push_back(job);
  return list;
}

std::optional<SpoolJob> Spool::FindByName(const std::string& printerId, const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(printerId);
  if (it == jobs_.end()) return std::nullopt;
  // Ids sort by arrival, so walking backwards meets the newest job first.
  for (auto job = it->second.rbegin(); job != it->second.rend(); ++job)
    if (job->second.name == name) return job->second;
  return std::nullopt;
}

std::optional<SpoolJob> Spool::Get(const std::string& printerId, const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(printerId);
  if (it == jobs_.end()) return std::nullopt;
  const auto job = it->second.find(id);
  if (job == it->second.end()) return std::nullopt;
  return job->second;
}

bool Spool::Update(const SpoolJob& job, std::string& error) {
  // The record goes first: if it cannot be written, the index keeps the old state.
  if (!WriteRecord(job, error)) return false;
  std::lock_guard lock(mutex_);
  jobs_[job.printerId][job.id] = job;
  return true;
}

void Spool::Remove(const SpoolJob& job) {
  {
    // Out of the index first, so that no new lookup hands out a job whose files are being deleted.
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(job.printerId);
    if (it != jobs_.end()) it->second.erase(job.id);
  }
  std::error_code ec;
  fs::remove_all(job.folder, ec);
}

std::optional<std::string> Spool::MakeWorkFolder(const SpoolJob& job, std::string& error) {
  const fs::path work = fs::path(job.folder) / kWorkFolder;
  std::error_code ec;
  fs::remove_all(work, ec);
  // The error of remove_all is not looked at; if the old folder is still there, mkdir fails here,
  // so success means an empty folder.
  if (mkdir(work.c_str(), 0700) != 0) {
    error = "cannot make a work folder in the spool: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  return work.string();
}

void Spool::RemoveWorkFolder(const SpoolJob& job) {
  std::error_code ec;
  fs::remove_all(fs::path(job.folder) / kWorkFolder, ec);
}

uint64_t Spool::FreeBytes() const {
  struct statvfs info {};
  if (statvfs(dir_.c_str(), &info) != 0) return 0;
  // f_bavail leaves out blocks reserved for root, and the cast makes the product 64 bits wide. A
  // failure reads as 0, like a full disk.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

uint64_t Spool::TotalBytes() const {
  struct statvfs info {};
  if (statvfs(dir_.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
}

}  // namespace jexprint::server
