#pragma once
// The job file prepared for the printer the way PrintFile does it under
// driverLock: the coordinate flip, the prime-line check against the flipped
// moves and, when the stroke would cross the model, the prime-line removal.
//
// The passes are fused where a later step only reads what an earlier one
// wrote: the flip learns the bounds of the moves and the statistics of the
// lines it writes (JobFigures), so the prime-line check and the header need
// no pass of their own; the removal, needed only when the check says so,
// learns the statistics of what it writes in turn.
//
// Each step reads the result of the one before through its open descriptor;
// the job's name is given to the final result once all steps are done, and
// that result stays open for the header or container and the upload, so that
// nothing the preparation wrote is ever read back by a name that someone else
// could have changed meanwhile.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gcode/job_figures.h"
#include "gcode/job_parameters.h"
#include "gcode/job_statistics.h"
#include "gcode/scratch_file.h"
#include "platform/file.h"

namespace jex {

// The job file as prepared, open at its start; not valid when the job file
// could not be opened. The figures of its text, when the preparation learned
// them on the way (else they must be read from the file).
struct PreparedJob {
  platform::File file;
  std::optional<JobStatistics> statistics;
  std::optional<uint64_t> textBytes;  // the bytes before its first zero byte
  // Files the preparation replaced or left behind whose names are gone but
  // which are still open (the job as it was, the flip's result when the
  // removal followed it): the space they give back when closed is freed with
  // this record, after the upload, instead of delaying the upload command.
  std::vector<platform::File> retired;
};

class JobPreparation {
 public:
  explicit JobPreparation(const char16_t* jobPath) : jobPath_(jobPath) {}
  JobPreparation(const JobPreparation&) = delete;
  JobPreparation& operator=(const JobPreparation&) = delete;

  // flipXY: the job's lines from skipLine on flipped about printBedWidth.
  // When the job cannot be opened, "Input file failed to open" goes to the
  // standard output as flipXY writes it; when it cannot be rewritten, the
  // steps after it work on the job as it was.
  void flip(int32_t skipLine, int32_t printBedWidth);
  // checkAddSkirt on the text so far: 0 without a segment, 1 when there is no
  // move to cross (or no job), else whether the first stroke clears the box.
  int32_t checkAddSkirt(int32_t skipLine, const std::vector<PrimeLineSegment>& segments);
  // removePrimeLines on the text so far.
  void removePrimeLines(const std::vector<std::string>& commands);
  // Gives the job's name to the final text and hands it over: the job file
  // as prepared, or as it was when no step could be put in place.
  PreparedJob finish();

 private:
  // The newest complete text: the removal's result, the flip's, or the job.
  platform::File& current();
  // The job file, read only when its name is not a link: a link planted
  // under the job's name in a shared folder would make the host read a file
  // of someone else's choosing and put its rewritten text, with that file's
  // access rights, in the link's place. A refused link is logged; the job
  // then fails as one that cannot be read.
  platform::File OpenJob() const;

  const char16_t* jobPath_;
  platform::File job_;
  ScratchFile flipped_;
  ScratchFile removed_;
  int32_t flipSkipLine_ = 0;
  std::optional<JobFigures> flippedFigures_;
  std::optional<JobFigures> removedFigures_;
};

}  // namespace jex
