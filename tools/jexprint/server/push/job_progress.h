#pragma once
// The progress of a job as OctoPrint's clients read it: the "progress" of
// GET /api/job and of the push socket's `current` and `history` messages
// (push_messages.h). A pure function of the job, the slicer's estimate and the
// time, so that every answer about one moment agrees and tests need no clock.
//
// What it tells, and what it will not make up:
//   - while the job is sent, `completion` and `filepos` count the upload. The
//     printer receives the prepared job, which is longer than the uploaded
//     file, so the share sent is applied to the file's size: `filepos` never
//     passes `file.size`. `completion` stops short of 100, which only the
//     printer's report of the end gives;
//   - `printTime` counts the seconds since the job began, up to its end;
//   - while the printer prints, only the slicer's estimate says how far it
//     is: `completion` and `printTimeLeft` come from it ("estimate"), and
//     `completion` stays below 100 until the printer reports the job done;
//   - without an estimate, or once the print has run past it, they are null.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "printer_snapshot.h"

namespace jexprint::server {

// The job as the server's snapshot holds it (JobView), with the one moment
// the progress needs that JobView keeps only indirectly: when the upload
// ended and the printer took over.
struct ProgressFacts {
  uint64_t size = 0;  // the uploaded file's bytes: OctoPrint's file.size
  JobStage stage = JobStage::Starting;
  JobOutcome outcome = JobOutcome::None;
  uint64_t sent = 0;   // bytes of the prepared job sent to the printer
  uint64_t total = 0;  // the prepared job's bytes; 0 until it is prepared
  int64_t startedAt = 0;      // seconds since the epoch; 0: unknown
  int64_t printingSince = 0;  // the upload ended; 0: not yet, or unknown
  int64_t endedAt = 0;        // 0 while the job runs
};

// From a snapshot's job: the upload ended when the worker says it did
// (JobView::printingSince), else when the printer's first state after it was
// recorded.
ProgressFacts ProgressFactsOf(const JobView& job);

struct JobProgress {
  std::optional<double> completion;       // percent, 0 to 100
  std::optional<uint64_t> filepos;        // bytes of the file, at most its size
  std::optional<int64_t> printTime;       // seconds since the job began
  std::optional<int64_t> printTimeLeft;   // seconds
  std::optional<std::string> printTimeLeftOrigin;  // "estimate" when printTimeLeft comes from the slicer
};

// The highest completion shown while the printer has not reported the end.
inline constexpr double kCompletionBeforeEnd = 99.0;

// `estimateSeconds`: the slicer's estimate of the print time (slicer_estimate.h),
// nullopt or not above 0 when there is none. `now`: seconds since the epoch.
JobProgress ComputeProgress(const ProgressFacts& job, std::optional<double> estimateSeconds, int64_t now);

// OctoPrint's progress object; an unknown member is null.
nlohmann::json ProgressJson(const JobProgress& progress);

}  // namespace jexprint::server
