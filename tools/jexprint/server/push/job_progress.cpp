#include "push/job_progress.h"

#include <algorithm>
#include <cmath>

namespace jexprint::server {

namespace {

constexpr double kLongestEstimate = 365.0 * 24 * 3600;

// The bytes of the uploaded file that the bytes sent stand for.
uint64_t FileBytesSent(const ProgressFacts& job) {
  if (job.total == 0) return 0;
  const uint64_t sent = std::min(job.sent, job.total);
  if (sent == job.total) return job.size;
  // 128 bits: a file and a prepared job of several GB each overflow 64.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(job.size) * sent / job.total);
}

double UploadPercent(const ProgressFacts& job) {
  if (job.total == 0) return 0;
  return 100.0 * static_cast<double>(std::min(job.sent, job.total)) / static_cast<double>(job.total);
}

}  // namespace

ProgressFacts ProgressFactsOf(const JobView& job) {
  ProgressFacts facts;
  facts.size = job.size;
  facts.stage = job.stage;
  facts.outcome = job.outcome;
  facts.sent = job.sent;
  facts.total = job.total;
  facts.startedAt = job.startedAt;
  // When the upload ended, as the worker recorded it; a job view without it
  // (an older record) has the printer's first state after the upload.
  facts.printingSince = job.printingSince;
  if (facts.printingSince == 0 && job.stage != JobStage::Sending && job.stage != JobStage::Starting &&
      !job.states.empty())
    facts.printingSince = job.states.front().at;
  facts.endedAt = job.endedAt;
  return facts;
}

JobProgress ComputeProgress(const ProgressFacts& job, std::optional<double> estimateSeconds, int64_t now) {
  JobProgress progress;
  const bool ended = job.stage == JobStage::Ended;
  const double estimate = estimateSeconds.value_or(0);
  // A figure no print takes (or no number at all) is no estimate.
  const bool estimated = std::isfinite(estimate) && estimate > 0 && estimate < kLongestEstimate;
  if (job.startedAt > 0 && (!ended || job.endedAt > 0))
    progress.printTime = std::max<int64_t>(0, (ended ? job.endedAt : now) - job.startedAt);
  progress.filepos = FileBytesSent(job);

  const auto fromEstimate = [&](bool withTimeLeft) {
    if (!estimated) return;
    // Until the printer's first state is recorded, its print has just begun.
    const int64_t since = job.printingSince > 0 ? job.printingSince : now;
    const double printed = static_cast<double>(std::max<int64_t>(0, now - since));
    progress.completion = std::min(100.0 * printed / estimate, kCompletionBeforeEnd);
    if (withTimeLeft && printed < estimate) {
      progress.printTimeLeft = static_cast<int64_t>(estimate - printed + 0.5);
      progress.printTimeLeftOrigin = "estimate";
    }
  };

  switch (job.stage) {
    case JobStage::Starting:
    case JobStage::Sending:
      // 100 is kept for the printer's report of the end: a client may take
      // it for the end of the job.
      progress.completion = std::min(UploadPercent(job), kCompletionBeforeEnd);
      // The whole print is still ahead (the rest of the upload comes on top).
      if (estimated) {
        progress.printTimeLeft = static_cast<int64_t>(estimate + 0.5);
        progress.printTimeLeftOrigin = "estimate";
      }
      break;
    case JobStage::Printing:
      fromEstimate(true);
      break;
    case JobStage::Cancelling:
      // It stops before the estimate runs out; how far it got still shows.
      fromEstimate(false);
      break;
    case JobStage::Ended:
      if (job.outcome == JobOutcome::Completed) {
        progress.completion = 100.0;
        progress.filepos = job.size;
        progress.printTimeLeft = 0;
      }
      break;
  }
  return progress;
}

nlohmann::json ProgressJson(const JobProgress& progress) {
  using nlohmann::json;
  const auto orNull = [](const auto& value) { return value ? json(*value) : json(nullptr); };
  return {{"completion", orNull(progress.completion)},
          {"filepos", orNull(progress.filepos)},
          {"printTime", orNull(progress.printTime)},
          {"printTimeLeft", orNull(progress.printTimeLeft)},
          {"printTimeLeftOrigin", orNull(progress.printTimeLeftOrigin)}};
}

}  // namespace jexprint::server
