#include "gcode/job_preparation.h"

#include <cstdio>

#include "base/diagnostic_log.h"
#include "gcode/coordinate_flip.h"
#include "gcode/job_rewrite.h"
#include "gcode/prime_lines.h"

namespace jex {

platform::File& JobPreparation::current() {
  if (removed_.valid()) return removed_.file();
  if (flipped_.valid()) return flipped_.file();
  return job_;
}

void JobPreparation::flip(int32_t skipLine, int32_t printBedWidth) {
  JobRewrite rewrite(jobPath_, job_);
  const bool fits = rewrite.pathsFit();
  if (!fits) WriteLog("flipXY() the scratch path for '%s' is too long; the job file stays as it was\n", jobPath_);
  job_ = platform::File::Open(jobPath_, platform::FileMode::Read);
  if (!fits) return;
  if (!job_.valid()) {
    std::fputs("Input file failed to open\n", stdout);
    std::fflush(stdout);
    return;
  }
  if (!rewrite.createScratch()) {
    WriteLog("flipXY() failed to create '%s'; the job file stays as it was\n", rewrite.scratchPath());
    return;
  }
  flipJobLines(rewrite.lines(), rewrite.output(), skipLine, printBedWidth);
  if (rewrite.finishWriting("flipXY")) flipped_ = std::move(rewrite.result());
}

int32_t JobPreparation::checkAddSkirt(int32_t skipLine, const std::vector<PrimeLineSegment>& segments) {
  if (segments.empty()) return 0;
  platform::File& text = current();
  if (!text.valid()) return 1;
  return jex::checkAddSkirt(skipLine, text, segments);
}

void JobPreparation::removePrimeLines(const std::vector<std::string>& commands) {
  platform::File& source = current();
  if (!source.valid() || !source.Seek(0)) return;
  JobRewrite rewrite(jobPath_, source);
  if (!rewrite.pathsFit()) {
    WriteLog("removePrimeLines() the scratch path for '%s' is too long; the job file stays as it was\n", jobPath_);
    return;
  }
  if (!rewrite.createScratch()) {
    WriteLog("removePrimeLines() failed to create '%s'; the job file stays as it was\n", rewrite.scratchPath());
    return;
  }
  removeJobLines(rewrite.lines(), rewrite.output(), commands);
  if (rewrite.finishWriting("removePrimeLines")) removed_ = std::move(rewrite.result());
}

platform::File JobPreparation::finish() {
  if (removed_.valid() || flipped_.valid()) {
    // The flip's result is the fallback of the removal's, which closes the
    // job first: it takes the job's access rights now.
    if (removed_.valid() && flipped_.valid() && job_.valid())
      platform::Files().CopyAccess(job_.id(), flipped_.file().id());
    if (removed_.valid() && putInPlaceOfJob(removed_, job_, jobPath_, "removePrimeLines")) {
      flipped_.discard();
      job_ = removed_.release();
    } else if (flipped_.valid() && putInPlaceOfJob(flipped_, job_, jobPath_, "flipXY")) {
      removed_.discard();
      job_ = flipped_.release();
    } else {
      // Nothing could be put in place, so the job file is the host's own as
      // it was given, and is read again as such.
      removed_.discard();
      flipped_.discard();
      job_ = platform::File::Open(jobPath_, platform::FileMode::Read);
    }
  }
  if (job_.valid()) job_.Seek(0);
  return std::move(job_);
}

}  // namespace jex
