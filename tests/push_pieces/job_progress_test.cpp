// A job's progress as OctoPrint's clients read it: the upload counted within
// the file's size, the time counting up, the slicer's estimate while the
// printer prints, and never 100 before the printer reports the end.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "push/job_progress.h"

namespace jexprint::server {
namespace {

// Feeds hand-made job facts, a slicer estimate and a clock reading to ComputeProgress and checks
// the progress that comes back. The clock is an argument, so a test picks an exact second relative
// to two fixed moments, the job's start and the upload's end 40 seconds later. One table pins
// exact values for the job's stages, a sweep checks the limits over many sizes and times, and the
// last test goes from a job view through ProgressFactsOf to the JSON.
constexpr int64_t kStart = 1'700'000'000;  // the job began
// The upload takes 40 seconds in these tests. A time of kUploadEnd + 25 is therefore 65 seconds
// into the job but 25 seconds into the print: printTime counts from the first moment, completion
// and the time left from the second.
constexpr int64_t kUploadEnd = kStart + 40;

ProgressFacts Facts(JobStage stage, uint64_t size, uint64_t sent, uint64_t total) {
  ProgressFacts facts;
  facts.size = size;
  facts.stage = stage;
  facts.sent = sent;
  facts.total = total;
  facts.startedAt = kStart;
  // Before the upload is over no printing time is set, as for a real job that has reported no
  // state yet. Ended is left out because Ended() below fills it in itself.
  if (stage == JobStage::Printing || stage == JobStage::Cancelling) facts.printingSince = kUploadEnd;
  return facts;
}

// One row of the table: the input (job, estimate, now), then the expected output. An empty
// optional means the value must be absent, which is not the same as zero: a completed job has 0
// seconds left, a cancelled one has no figure at all.
struct Case {
  const char* what;
  ProgressFacts job;
  std::optional<double> estimate;
  int64_t now;
  std::optional<double> completion;
  std::optional<uint64_t> filepos;
  std::optional<int64_t> printTime;
  std::optional<int64_t> left;
  bool fromEstimate;
};

// The end time is given apart from the clock, so a row can set `now` long after it. Completed at
// kUploadEnd + 90 and looked at 4910 seconds later, the job must still report 40 + 90 = 130
// seconds.
ProgressFacts Ended(JobOutcome outcome, uint64_t size, uint64_t sent, uint64_t total, int64_t endedAt) {
  ProgressFacts facts = Facts(JobStage::Ended, size, sent, total);
  facts.outcome = outcome;
  facts.printingSince = kUploadEnd;
  facts.endedAt = endedAt;
  return facts;
}

// While sending, completion follows the bytes: 750 of 1500 sent is half, so filepos is 500 of a
// 1000-byte file. While printing it follows the estimate: 25 of 100 seconds gives 25.0 with 75
// left. An estimate that is zero, negative or infinite must act like none, and one that has run
// out leaves completion at kCompletionBeforeEnd with no time left.
TEST(job_progress, each_stage_tells_what_is_known) {
  const std::vector<Case> cases = {
      {"starting: nothing sent yet", Facts(JobStage::Starting, 1000, 0, 0), std::nullopt, kStart + 1, 0.0, 0u, 1,
       std::nullopt, false},
      {"sending: the rewritten job is longer than the file; the share sent counts in the file",
       Facts(JobStage::Sending, 1000, 750, 1500), std::nullopt, kStart + 10, 50.0, 500u, 10, std::nullopt, false},
      {"sending with an estimate: the whole print is still ahead", Facts(JobStage::Sending, 1000, 750, 1500),
       600.0, kStart + 10, 50.0, 500u, 10, 600, true},
      {"sending: all sent is not 100 yet", Facts(JobStage::Sending, 1000, 1500, 1500), std::nullopt, kStart + 39,
       kCompletionBeforeEnd, 1000u, 39, std::nullopt, false},
      {"sending before the job is prepared", Facts(JobStage::Sending, 1000, 0, 0), std::nullopt, kStart + 2, 0.0, 0u,
       2, std::nullopt, false},
      {"printing with an estimate", Facts(JobStage::Printing, 1000, 1500, 1500), 100.0, kUploadEnd + 25, 25.0,
       1000u, 65, 75, true},
      {"printing past the estimate: below 100, and no time left to claim",
       Facts(JobStage::Printing, 1000, 1500, 1500), 100.0, kUploadEnd + 150, kCompletionBeforeEnd, 1000u, 190,
       std::nullopt, false},
      {"printing without an estimate: only the time counts", Facts(JobStage::Printing, 1000, 1500, 1500),
       std::nullopt, kUploadEnd + 25, std::nullopt, 1000u, 65, std::nullopt, false},
      {"an estimate of nothing is none", Facts(JobStage::Printing, 1000, 1500, 1500), 0.0, kUploadEnd + 25,
       std::nullopt, 1000u, 65, std::nullopt, false},
      {"a negative estimate is none", Facts(JobStage::Printing, 1000, 1500, 1500), -30.0, kUploadEnd + 25,
       std::nullopt, 1000u, 65, std::nullopt, false},
      {"an endless estimate is none", Facts(JobStage::Printing, 1000, 1500, 1500), std::numeric_limits<double>::infinity(), kUploadEnd + 25,
       std::nullopt, 1000u, 65, std::nullopt, false},
      {"the clock before the print's start", Facts(JobStage::Printing, 1000, 1500, 1500), 100.0, kUploadEnd - 5,
       0.0, 1000u, 35, 100, true},
      {"cancelling: how far it got, but no time left", Facts(JobStage::Cancelling, 1000, 1500, 1500), 100.0,
       kUploadEnd + 50, 50.0, 1000u, 90, std::nullopt, false},
      {"completed: 100 and the time it took, whatever the clock says now",
       Ended(JobOutcome::Completed, 1000, 1500, 1500, kUploadEnd + 90), 100.0, kUploadEnd + 5000, 100.0, 1000u, 130,
       0, false},
      {"cancelled during the upload: where it stopped, no completion",
       Ended(JobOutcome::Cancelled, 1000, 300, 1500, kStart + 12), 100.0, kStart + 5000, std::nullopt, 200u, 12,
       std::nullopt, false},
      {"failed while printing", Ended(JobOutcome::Failed, 1000, 1500, 1500, kUploadEnd + 20), 100.0,
       kUploadEnd + 30, std::nullopt, 1000u, 60, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const JobProgress progress = ComputeProgress(c.job, c.estimate, c.now);
    EXPECT_EQ(progress.completion, c.completion) << c.what;
    EXPECT_EQ(progress.filepos, c.filepos) << c.what;
    EXPECT_EQ(progress.printTime, c.printTime) << c.what;
    EXPECT_EQ(progress.printTimeLeft, c.left) << c.what;
    // The origin is present just where the time left comes from the estimate. A completed job's 0
    // is a fact and not an estimate, so its origin stays empty.
    EXPECT_EQ(progress.printTimeLeftOrigin, c.fromEstimate ? std::optional<std::string>("estimate") : std::nullopt)
        << c.what;
  }
}

TEST(job_progress, the_print_just_begun_before_its_first_state_is_recorded) {
  ProgressFacts job = Facts(JobStage::Printing, 1000, 1500, 1500);
  // Zero stands for no recorded start of printing. Taken as a real time it would put the start far
  // in the past and the 300-second estimate would be used up at once, so the print must count as
  // just begun: completion 0 and all 300 seconds left.
  job.printingSince = 0;
  const JobProgress progress = ComputeProgress(job, 300.0, kUploadEnd + 3);
  EXPECT_EQ(progress.completion, 0.0);
  EXPECT_EQ(progress.printTimeLeft, 300);
}

// The bug the issue names: filepos beyond file.size, completion 100 while printing.
TEST(job_progress, never_past_the_file_nor_at_100_before_the_end) {
  // The sizes go from a single byte, where rounding shows most, to one that does not fit in 32
  // bits.
  const std::vector<uint64_t> sizes = {1, 999, 1'000'000, 5'000'000'000ull};
  for (const uint64_t size : sizes) {
    const uint64_t total = size + size / 3 + 17;  // the prepared job is longer
    for (const JobStage stage : {JobStage::Starting, JobStage::Sending, JobStage::Printing, JobStage::Cancelling}) {
      for (uint64_t step = 0; step <= 10; ++step) {
        // The last step adds the remainder of the division, so that `sent` reaches `total`
        // exactly. For size 1 the total is 18: step 9 sends 9, step 10 sends 10 + 8 = 18.
        const uint64_t sent = total / 10 * step + (step == 10 ? total % 10 : 0);
        for (const std::optional<double> estimate : {std::optional<double>(), std::optional<double>(60.0)}) {
          // The values 59, 60 and 61 sit on both sides of the 60-second estimate, where completion
          // would reach 100 if it were not held back.
          for (const int64_t after : {0, 30, 59, 60, 61, 100000}) {
            const auto progress = ComputeProgress(Facts(stage, size, sent, total), estimate, kUploadEnd + after);
            ASSERT_TRUE(progress.filepos);
            EXPECT_LE(*progress.filepos, size);
            // Completion may be absent, as when printing without an estimate, so it is checked
            // only when present; filepos is required in each of these stages.
            if (progress.completion) {
              EXPECT_LT(*progress.completion, 100.0) << JobStageName(stage);
            }
            if (progress.printTimeLeft) {
              EXPECT_GE(*progress.printTimeLeft, 0);
            }
          }
        }
      }
    }
  }
}

// Sizes of several GB: size × sent does not fit in 64 bits.
TEST(job_progress, large_jobs_scale_without_overflow) {
  const uint64_t size = 6'000'000'000ull;
  const uint64_t total = 9'000'000'000ull;
  // A third of the job is sent, 3 of 9 billion bytes, so filepos must be exactly 2 billion of the
  // file's 6. Completion is a double and is compared with a small tolerance.
  const auto progress = ComputeProgress(Facts(JobStage::Sending, size, total / 3, total), std::nullopt, kStart);
  EXPECT_EQ(progress.filepos, size / 3);
  EXPECT_NEAR(*progress.completion, 100.0 / 3, 1e-9);
}

TEST(job_progress, the_time_counts_up_while_printing) {
  const ProgressFacts job = Facts(JobStage::Printing, 1000, 1500, 1500);
  const auto earlier = ComputeProgress(job, 600.0, kUploadEnd + 100);
  const auto later = ComputeProgress(job, 600.0, kUploadEnd + 130);
  // At 100 and 130 seconds into a 600-second print the job has run 140 and 170 seconds, with 500
  // and 470 left. Both readings use the same facts, so the clock alone moves the figures.
  EXPECT_EQ(*later.printTime - *earlier.printTime, 30);
  EXPECT_EQ(*earlier.printTimeLeft - *later.printTimeLeft, 30);
  EXPECT_GT(*later.completion, *earlier.completion);
}

TEST(job_progress, facts_from_the_snapshot_and_the_json) {
  JobView view;
  view.size = 10;
  view.stage = JobStage::Printing;
  view.sent = view.total = 20;
  view.startedAt = kStart;
  view.states = {{"Heating", kUploadEnd}, {"Printing", kUploadEnd + 60}};
  const ProgressFacts facts = ProgressFactsOf(view);
  // Printing counts from the first recorded state, whatever its name: Heating at kUploadEnd, not
  // Printing a minute later.
  EXPECT_EQ(facts.printingSince, kUploadEnd);
  EXPECT_EQ(facts.size, 10u);

  const auto json = ProgressJson(ComputeProgress(facts, std::nullopt, kUploadEnd + 1));
  // The five members must be there even when they have no value; they are then null, not left out,
  // as the two checks below show.
  for (const char* member : {"completion", "filepos", "printTime", "printTimeLeft", "printTimeLeftOrigin"})
    EXPECT_TRUE(json.contains(member)) << member;
  EXPECT_TRUE(json["completion"].is_null());
  EXPECT_TRUE(json["printTimeLeftOrigin"].is_null());
  EXPECT_EQ(json["filepos"], 10);
  EXPECT_EQ(json["printTime"], 41);
}

}  // namespace
}  // namespace jexprint::server
#endif
