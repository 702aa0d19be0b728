/*
 * Finishes a rewrite of a job and swaps it in. A caller checks pathsFit(), creates the scratch
 * file, moves lines from the reader to the writer, then calls finishWriting() and, only if that
 * succeeds, putInPlaceOfJob(). Both report failure by a log line and false, and finishWriting()
 * also discards the scratch file.
 */
#include "gcode/job_rewrite.h"

#include "base/diagnostic_log.h"
#include "base/wide_text.h"

namespace jex {

JobRewrite::JobRewrite(const char16_t* jobPath, platform::File& source)
    : jobPath_(jobPath),
      prefix_(ScratchFile::PrefixBeside(jobPath, kRewriteScratchName)),
      reader_(source),
      writer_(scratch_.file()) {
  pathsFit_ = ScratchFile::Fits(prefix_) && WideLength(jobPath) < kPathCapacity;
}

bool JobRewrite::finishWriting(const char* operation) {
  if (reader_.failed()) {
    WriteLog("%S() failed to read '%s'; the job file stays as it was\n", operation, jobPath_);
    scratch_.discard();
    return false;
  }
  const bool written = writer_.flush();
  const int64_t size = scratch_.file().Size();
  // A successful flush is not enough: the file's size must also equal the writer's byte count, so
  // a short result never replaces the job.
  if (!written || size < 0 || static_cast<uint64_t>(size) != writer_.written()) {
    WriteLog("%S() failed to write '%s'; the job file stays as it was\n", operation, scratch_.path());
    scratch_.discard();
    return false;
  }
  return true;
}

bool putInPlaceOfJob(ScratchFile& result, platform::File& job, const char16_t* jobPath, const char* operation) {
  // The rewritten job is the same job to its owner: readable by those who
  // could read it before, and by no one else.
  if (job.valid()) platform::Files().CopyAccess(job.id(), result.file().id());
  // Must follow CopyAccess, which needs the job's open id.
  if (!platform::OpenFilesCanBeReplaced()) job.Close();
  if (result.putInPlaceOf(jobPath)) return true;
  WriteLog("%S() failed to put '%s' in place of '%s'; the job file stays as it was\n", operation, result.path(),
           jobPath);
  return false;
}

}  // namespace jex
