#pragma once
// The job file prepared for the printer the way PrintFile does it under
// driverLock: the coordinate flip, the prime-line check against the flipped
// moves and, when the stroke would cross the model, the prime-line removal.
// Each step reads the result of the one before through its open descriptor;
// the job's name is given to the final result once all steps are done, and
// that result stays open for the header or container and the upload, so that
// nothing the preparation wrote is ever read back by a name that someone else
// could have changed meanwhile.
#include <cstdint>
#include <string>
#include <vector>

#include "gcode/job_parameters.h"
#include "gcode/scratch_file.h"
#include "platform/file.h"

namespace jex {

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
  // Gives the job's name to the final text and hands it over, open at its
  // start: the job file as prepared, or as it was when no step could be put
  // in place; not valid when the job file cannot be opened.
  platform::File finish();

 private:
  // The newest complete text: the removal's result, the flip's, or the job.
  platform::File& current();

  const char16_t* jobPath_;
  platform::File job_;
  ScratchFile flipped_;
  ScratchFile removed_;
};

}  // namespace jex
