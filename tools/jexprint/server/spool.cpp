#include "spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>

#include "epoch_seconds.h"
#include "private_files.h"
#include "safe_name.h"
#include "spool_layout.h"
#include "spool_record.h"

namespace jexprint::server {

namespace {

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

// The folder of a printer's or a pool's jobs: a pool's keeps its "@".
std::string FolderNameFor(const std::string& owner) {
  if (IsPoolOwner(owner)) return "@" + PrinterIdFor(owner.substr(1));
  return PrinterIdFor(owner);
}

}  // namespace

const char* SpoolStateName(SpoolState state) {
  switch (state) {
    case SpoolState::Queued: return "queued";
    case SpoolState::Started: return "started";
    case SpoolState::Ended: return "ended";
    default: return "stored";
  }
}

SpoolState SpoolStateNamed(const std::string& name) {
  if (name == "queued") return SpoolState::Queued;
  if (name == "started") return SpoolState::Started;
  if (name == "ended") return SpoolState::Ended;
  return SpoolState::Stored;
}

std::string PoolOwner(const std::string& poolName) { return "@" + poolName; }

bool IsPoolOwner(const std::string& owner) { return !owner.empty() && owner[0] == '@'; }

const char* SpoolJobLabel(const SpoolJob& job) {
  switch (job.state) {
    case SpoolState::Queued: return "queued";
    case SpoolState::Started: return job.startedBeforeOpen ? "interrupted" : "printing";
    case SpoolState::Ended: return "ended";
    default: return "stored";
  }
}

SpoolRefusal DiskRefusal(int error, const std::string& step) {
  if (error == ENOSPC || error == EDQUOT)
    return {SpoolRefusal::NoSpace, "no-space", step + ": no space left on the spool's disk"};
  return {SpoolRefusal::Io, "io-error", step + ": " + std::strerror(error)};
}

// --- SpoolUpload

SpoolUpload::SpoolUpload(Spool& spool, SpoolJob job, OwnedFd printerFolder, OwnedFd jobFolder, OwnedFd file)
    : spool_(spool),
      job_(std::move(job)),
      printerFolder_(std::move(printerFolder)),
      jobFolder_(std::move(jobFolder)),
      file_(std::move(file)) {}

SpoolUpload::~SpoolUpload() {
  file_.reset();
  jobFolder_.reset();
  if (!committed_) RemoveTreeAt(printerFolder_.get(), job_.id);
}

bool SpoolUpload::Refuse(SpoolRefusal refusal) {
  if (!refusal_) refusal_ = std::move(refusal);
  buffer_.clear();
  buffer_.shrink_to_fit();
  // The partial job goes at once, not when the client is done: the disk may be full.
  file_.reset();
  jobFolder_.reset();
  RemoveTreeAt(printerFolder_.get(), job_.id);
  return false;
}

bool SpoolUpload::Write(const char* data, size_t length) {
  if (refusal_ || committed_) return false;
  check_.Feed(data, length);
  bytes_ += length;
  if (check_.RefusedAlready())
    return Refuse({SpoolRefusal::Content, ContentProblemCode(JobContentProblem::NulBytes),
                   ContentProblemSentence(JobContentProblem::NulBytes, check_.facts(), job_.name) +
                       "; nothing was stored"});
  buffer_.append(data, length);
  return buffer_.size() < kWriteChunk || Flush();
}

bool SpoolUpload::Flush() {
  const char* data = buffer_.data();
  size_t length = buffer_.size();
  while (length > 0) {
    const ssize_t n = write(file_.get(), data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Refuse(DiskRefusal(n == 0 ? EIO : errno, "cannot write the job into the spool"));
    data += n;
    length -= static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

std::optional<SpoolJob> SpoolUpload::Commit() {
  if (refusal_ || committed_) return std::nullopt;
  check_.End();
  if (const JobContentProblem problem = ContentProblemOf(check_.facts()); problem != JobContentProblem::None) {
    Refuse({SpoolRefusal::Content, ContentProblemCode(problem),
            ContentProblemSentence(problem, check_.facts(), job_.name) + "; nothing was stored"});
    return std::nullopt;
  }
  // The bytes are on the disk before the record says the job is there.
  if (!Flush()) return std::nullopt;
  if (fsync(file_.get()) != 0 || close(file_.release()) != 0) {
    Refuse(DiskRefusal(errno, "cannot store the job in the spool"));
    return std::nullopt;
  }
  job_.size = bytes_;
  job_.receivedAt = EpochSeconds();
  if (SpoolRefusal failed = spool_.WriteRecord(jobFolder_.get(), job_)) {
    Refuse(std::move(failed));
    return std::nullopt;
  }
  committed_ = true;
  spool_.Publish(job_);
  return job_;
}

// --- Spool

OwnedFd Spool::OpenPrinterFolder(const std::string& printerId, bool create, SpoolRefusal& refusal) const {
  const std::string name = FolderNameFor(printerId);
  if (create && mkdirat(fd_.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    refusal = DiskRefusal(errno, "cannot make the printer's folder in the spool");
    return OwnedFd();
  }
  std::string error;
  OwnedFd folder = OpenOwnFolderAt(fd_.get(), name, dir_ + "/" + name, "the spool's folder", error);
  if (!folder) refusal = {SpoolRefusal::Io, "io-error", error};
  return folder;
}

OwnedFd Spool::OpenJobFolder(const SpoolJob& job) const {
  SpoolRefusal refusal;
  const OwnedFd printer = OpenPrinterFolder(job.printerId, false, refusal);
  if (!printer) return OwnedFd();
  return OwnedFd(openat(printer.get(), job.id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::unique_ptr<SpoolUpload> Spool::BeginUpload(const std::string& printerId, const std::string& name,
                                                SpoolRefusal& refusal) {
  SpoolJob job;
  job.printerId = printerId;
  job.name = SafeJobName(name);
  OwnedFd printer = OpenPrinterFolder(printerId, true, refusal);
  if (!printer) return nullptr;
  // Two uploads in the same microsecond draw their tails again.
  for (int attempt = 0;; ++attempt) {
    job.id = NewJobId();
    if (mkdirat(printer.get(), job.id.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt == 8) {
      refusal = DiskRefusal(errno, "cannot make a folder in the spool");
      return nullptr;
    }
  }
  job.folder = dir_ + "/" + FolderNameFor(printerId) + "/" + job.id;
  OwnedFd folder(openat(printer.get(), job.id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  OwnedFd file;
  if (folder)
    file.reset(openat(folder.get(), kJobFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) {
    refusal = DiskRefusal(errno, "cannot create the job in the spool");
    folder.reset();
    RemoveTreeAt(printer.get(), job.id);
    return nullptr;
  }
  return std::unique_ptr<SpoolUpload>(
      new SpoolUpload(*this, std::move(job), std::move(printer), std::move(folder), std::move(file)));
}

std::unique_ptr<SpoolUpload> Spool::BeginUpload(const std::string& printerId, const std::string& name,
                                                std::string& error) {
  SpoolRefusal refusal;
  auto upload = BeginUpload(printerId, name, refusal);
  error = refusal.sentence;
  return upload;
}

SpoolRefusal Spool::WriteRecord(int jobFolder, const SpoolJob& job) {
  std::string error;
  const int code = WriteFileAtomicallyAt(jobFolder, kRecordFile, RecordText(job), 0600, error);
  if (code == 0) return {};
  return DiskRefusal(code, "cannot save the record of the job '" + job.name + "'");
}

void Spool::Publish(const SpoolJob& job) {
  std::lock_guard lock(mutex_);
  jobs_[job.printerId][job.id] = job;
}

std::vector<SpoolJob> Spool::Supersede(const SpoolJob& job) {
  std::vector<SpoolJob> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& printer = jobs_[job.printerId];
    for (auto it = printer.begin(); it != printer.end();) {
      const SpoolState state = it->second.state;
      if (it->first != job.id && it->second.name == job.name &&
          (state == SpoolState::Stored || state == SpoolState::Ended)) {
        replaced.push_back(it->second);
        it = printer.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (replaced.empty()) return replaced;
  SpoolRefusal refusal;
  const OwnedFd printer = OpenPrinterFolder(job.printerId, false, refusal);
  if (printer)
    for (const auto& old : replaced) RemoveTreeAt(printer.get(), old.id);
  return replaced;
}

std::vector<SpoolJob> Spool::Jobs(const std::string& printerId) const {
  std::lock_guard lock(mutex_);
  std::vector<SpoolJob> list;
  const auto it = jobs_.find(printerId);
  if (it == jobs_.end()) return list;
  for (const auto& [id, job] : it->second) list.push_back(job);
  return list;
}

std::vector<SpoolJob> Spool::All() const {
  std::lock_guard lock(mutex_);
  std::vector<SpoolJob> list;
  for (const auto& [printer, jobs] : jobs_)
    for (const auto& [id, job] : jobs) list.push_back(job);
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
  const OwnedFd folder = OpenJobFolder(job);
  if (!folder) {
    error = "cannot save the record of the job '" + job.name + "': its folder in the spool is gone";
    return false;
  }
  SpoolJob kept = job;
  // Only this server starts and ends jobs once the spool is open.
  kept.startedBeforeOpen = false;
  {
    // What the server tells its clients, even when the disk has no room for
    // the record.
    std::lock_guard lock(mutex_);
    jobs_[job.printerId][job.id] = kept;
  }
  const SpoolRefusal failed = WriteRecord(folder.get(), kept);
  error = failed.sentence;
  if (kept.state == SpoolState::Ended) TrimHistory();
  return !failed;
}

void Spool::Remove(const SpoolJob& job) {
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(job.printerId);
    if (it != jobs_.end()) it->second.erase(job.id);
  }
  SpoolRefusal refusal;
  const OwnedFd printer = OpenPrinterFolder(job.printerId, false, refusal);
  if (printer) RemoveTreeAt(printer.get(), job.id);
}

std::optional<std::string> Spool::MakeWorkFolder(const SpoolJob& job, std::string& error) {
  const OwnedFd folder = OpenJobFolder(job);
  if (!folder) {
    error = "cannot open the job's folder in the spool: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  RemoveTreeAt(folder.get(), kWorkFolder);
  if (mkdirat(folder.get(), kWorkFolder, 0700) != 0) {
    error = DiskRefusal(errno, "cannot make a work folder in the spool").sentence;
    return std::nullopt;
  }
  return job.folder + "/" + kWorkFolder;
}

std::optional<std::string> Spool::CopyToWork(const SpoolJob& job, SpoolRefusal& refusal) {
  const OwnedFd folder = OpenJobFolder(job);
  if (!folder) {
    refusal = DiskRefusal(errno, "cannot open the job's folder in the spool");
    return std::nullopt;
  }
  RemoveTreeAt(folder.get(), kWorkFolder);
  if (mkdirat(folder.get(), kWorkFolder, 0700) != 0) {
    refusal = DiskRefusal(errno, "cannot make a work folder in the spool");
    return std::nullopt;
  }
  const OwnedFd work(openat(folder.get(), kWorkFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int code = work ? CopyFileAt(folder.get(), kJobFile, work.get(), kJobFile) : errno;
  if (code != 0) {
    refusal = DiskRefusal(code, "cannot copy the job for the printer");
    RemoveTreeAt(folder.get(), kWorkFolder);
    return std::nullopt;
  }
  return job.folder + "/" + kWorkFolder + "/" + kJobFile;
}

void Spool::RemoveWorkFolder(const SpoolJob& job) {
  const OwnedFd folder = OpenJobFolder(job);
  if (folder) RemoveTreeAt(folder.get(), kWorkFolder);
}

OwnedFd Spool::OpenJobFile(const SpoolJob& job) const {
  const OwnedFd folder = OpenJobFolder(job);
  if (!folder) return OwnedFd();
  return OwnedFd(openat(folder.get(), kJobFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

uint64_t Spool::FreeBytes() const {
  struct statvfs info {};
  if (fstatvfs(fd_.get(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

uint64_t Spool::TotalBytes() const {
  struct statvfs info {};
  if (fstatvfs(fd_.get(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
}

}  // namespace jexprint::server
