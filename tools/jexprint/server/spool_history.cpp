// The spool's history: the ended jobs it keeps, so that they can be listed
// and printed again, up to a count and a number of bytes. The oldest go
// first; a job that waits or runs is never history, and the last job of each
// printer stays, since its /api/job still names it.
#include <algorithm>
#include <map>
#include <tuple>

#include "spool.h"
#include "private_files.h"

namespace jexprint::server {

void Spool::SetHistoryLimits(HistoryLimits limits) {
  std::lock_guard lock(mutex_);
  history_ = limits;
}

std::vector<SpoolJob> Spool::TrimHistory() {
  std::vector<SpoolJob> removed;
  {
    std::lock_guard lock(mutex_);
    std::vector<const SpoolJob*> ended;
    std::map<std::string, const SpoolJob*> lastOfPrinter;
    uint64_t bytes = 0;
    const auto newer = [](const SpoolJob* a, const SpoolJob* b) {
      return std::tie(a->endedAt, a->id) > std::tie(b->endedAt, b->id);
    };
    for (const auto& [owner, jobs] : jobs_)
      for (const auto& [id, job] : jobs) {
        if (job.state != SpoolState::Ended) continue;
        ended.push_back(&job);
        bytes += job.size;
        const std::string& printer = job.ranOn.empty() ? job.printerId : job.ranOn;
        const SpoolJob*& last = lastOfPrinter[printer];
        if (!last || newer(&job, last)) last = &job;
      }
    std::sort(ended.begin(), ended.end(), [&](const SpoolJob* a, const SpoolJob* b) { return newer(b, a); });
    std::size_t count = ended.size();
    for (const SpoolJob* job : ended) {
      if (count <= history_.jobs && bytes <= history_.bytes) break;
      const std::string& printer = job->ranOn.empty() ? job->printerId : job->ranOn;
      if (lastOfPrinter[printer] == job) continue;
      removed.push_back(*job);
      --count;
      bytes -= job->size;
    }
    for (const SpoolJob& job : removed) jobs_[job.printerId].erase(job.id);
  }
  for (const SpoolJob& job : removed) {
    SpoolRefusal refusal;
    const OwnedFd folder = OpenPrinterFolder(job.printerId, false, refusal);
    if (folder) RemoveTreeAt(folder.get(), job.id);
  }
  return removed;
}

}  // namespace jexprint::server
