#pragma once
// One rewrite of a job's text: the lines of a source (the job file, or the
// result of an earlier rewrite) are read, and the result is written to a
// scratch file beside the job (ScratchFile: a new file under a random name,
// never one that someone else prepared). Only once it is complete is the
// result put in the job's place, so the job file is either replaced whole or
// left exactly as it was: a scratch file that cannot be created or written
// never leaves an empty or partial job behind, and a job file that happens to
// be called like a scratch file is never the scratch file. The result stays
// open and is read back through that descriptor, never by its name.
#include <cstdint>
#include <string>

#include "gcode/job_file_lines.h"
#include "gcode/scratch_file.h"
#include "platform/file.h"

namespace jex {

// The name scratch files of the rewrites begin with.
inline constexpr char16_t kRewriteScratchName[] = u"temp.bin.";

class JobRewrite {
 public:
  // Reads `source` from where it stands.
  JobRewrite(const char16_t* jobPath, platform::File& source);
  JobRewrite(const JobRewrite&) = delete;
  JobRewrite& operator=(const JobRewrite&) = delete;

  // False when a scratch path would not fit in a path field; the rewrite must
  // then not start.
  bool pathsFit() const { return pathsFit_; }
  bool createScratch() { return scratch_.create(prefix_); }
  // The scratch file's name (the one tried, when it could not be made).
  const std::u16string& scratchPath() const { return scratch_.path(); }

  LineReader& lines() { return reader_; }
  BlockWriter& output() { return writer_; }

  // Ends the writing. False, with a log line naming `operation`, when the
  // source could not be read or the result not written; the scratch file is
  // then removed.
  bool finishWriting(const char* operation);
  // The complete result, open.
  ScratchFile& result() { return scratch_; }

 private:
  const char16_t* jobPath_;
  std::u16string prefix_;
  bool pathsFit_ = false;
  ScratchFile scratch_;
  LineReader reader_;
  BlockWriter writer_;
};

// Puts a complete result in the place of the job at `jobPath`, with the
// access rights of the job file `job`, which is closed first where open files
// cannot be replaced (Windows), else left open for the caller. False, with a
// log line naming `operation`, when it cannot; the job file then stays as it
// was and the result stays a scratch file.
bool putInPlaceOfJob(ScratchFile& result, platform::File& job, const char16_t* jobPath, const char* operation);

}  // namespace jex
