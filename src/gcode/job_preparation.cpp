/*
 * Turns a job file into the text that is printed, in up to two rewrites, and hands it over as one
 * open file. flip opens the job, so it must run first: without it the later steps find no text and
 * finish returns an invalid file. Each rewrite keeps its scratch file and figures only once
 * writing has succeeded, so a failed step leaves the previous text current. finish then gives the
 * job's name to the newest result it can put in place.
 */
#include "gcode/job_preparation.h"

#include <climits>
#include <cstdio>

#include "base/diagnostic_log.h"
#include "gcode/coordinate_flip.h"
#include "gcode/job_rewrite.h"
#include "gcode/prime_lines.h"
#include "platform/error_codes.h"

namespace jex {

platform::File JobPreparation::OpenJob() const {
  platform::File job = platform::File::Open(jobPath_, platform::FileMode::ReadNoLink);
  // The error code is read straight after the open, before another platform call can change it.
  if (!job.valid() && platform::GetLastError() == platform::kErrorStoppedOnSymlink)
    WriteLog("PrintFile() '%s' is a symbolic link; a job is not read through one\n", jobPath_);
  return job;
}

platform::File& JobPreparation::current() {
  if (removed_.valid()) return removed_.file();
  if (flipped_.valid()) return flipped_.file();
  return job_;
}

void JobPreparation::flip(int32_t skipLine, int32_t printBedWidth) {
  JobRewrite rewrite(jobPath_, job_);
  const bool fits = rewrite.pathsFit();
  if (!fits) WriteLog("flipXY() the scratch path for '%s' is too long; the job file stays as it was\n", jobPath_);
  // The rewrite was given this member as its source, so the job must be opened into it before any
  // line is read. It is opened even when the scratch path does not fit, because the later steps
  // and finish still need it.
  job_ = OpenJob();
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
  JobFigures figures(skipLine);
  flipJobLines(rewrite.lines(), rewrite.output(), skipLine, printBedWidth, &figures);
  if (rewrite.finishWriting("flipXY")) {
    flipped_ = std::move(rewrite.result());
    flipSkipLine_ = skipLine;
    flippedFigures_ = std::move(figures);
  }
}

int32_t JobPreparation::checkAddSkirt(int32_t skipLine, const std::vector<PrimeLineSegment>& segments) {
  if (segments.empty()) return 0;
  // The flip learned the bounds of the lines it wrote.
  if (!removed_.valid() && flipped_.valid() && flippedFigures_ && skipLine == flipSkipLine_) {
    ModelBounds bounds;
    if (!flippedFigures_->bounds(bounds)) return 1;
    return strokeClearsBox(segments.front(), bounds);
  }
  platform::File& text = current();
  if (!text.valid()) return 1;
  return jex::checkAddSkirt(skipLine, text, segments);
}

void JobPreparation::removePrimeLines(const std::vector<std::string>& commands) {
  platform::File& source = current();
  // An earlier step may have left the descriptor past the start, and a rewrite reads from where
  // its source stands.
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
  // The removal's text has bounds no step reads, so only its statistics count.
  JobFigures figures(INT32_MAX);
  removeJobLines(rewrite.lines(), rewrite.output(), commands, &figures);
  if (rewrite.finishWriting("removePrimeLines")) {
    removed_ = std::move(rewrite.result());
    removedFigures_ = std::move(figures);
  }
}

PreparedJob JobPreparation::finish() {
  PreparedJob prepared;
  const JobFigures* figures = nullptr;
  if (removed_.valid() || flipped_.valid()) {
    // The flip's result is the fallback of the removal's, which may close
    // the job first: it takes the job's access rights now.
    if (removed_.valid() && flipped_.valid() && job_.valid())
      platform::Files().CopyAccess(job_.id(), flipped_.file().id());
    if (removed_.valid() && putInPlaceOfJob(removed_, job_, jobPath_, "removePrimeLines")) {
      prepared.retired.push_back(std::move(job_));
      prepared.retired.push_back(flipped_.removeName());
      job_ = removed_.release();
      if (removedFigures_) figures = &*removedFigures_;
    } else if (flipped_.valid() && putInPlaceOfJob(flipped_, job_, jobPath_, "flipXY")) {
      prepared.retired.push_back(std::move(job_));
      removed_.discard();
      job_ = flipped_.release();
      if (flippedFigures_) figures = &*flippedFigures_;
    } else {
      // Nothing could be put in place, so the job file is the host's own as
      // it was given: read as such, again when it had to be closed.
      removed_.discard();
      flipped_.discard();
      if (!job_.valid()) job_ = OpenJob();
    }
  }
  if (job_.valid()) job_.Seek(0);
  prepared.file = std::move(job_);
  // Without figures both optionals stay empty, which tells the caller to read them from the file.
  if (figures && prepared.file.valid()) {
    prepared.statistics = figures->statistics();
    prepared.textBytes = figures->textBytes();
  }
  return prepared;
}

}  // namespace jex
