#pragma once
// Whether the bytes of a job are G-code text, decided as they arrive: a job
// file read by `print` and an upload received by the print server are fed to
// the same check, block by block, in constant memory. It refuses an empty job,
// NUL bytes (the printer's firmware cuts the job off at the first one) and a
// job of which more than 30 % of the bytes are not text.
#include <cstddef>
#include <cstdint>
#include <string>

namespace jexprint {

// What the check counted. Lines are numbered from 1 and end at LF, as the
// library counts them.
struct JobContentFacts {
  uint64_t bytes = 0;
  uint64_t nulBytes = 0;
  int64_t firstNulLine = 0;
  uint64_t notText = 0;       // bytes that are neither printable text nor part of a UTF-8 character
  uint64_t controlBytes = 0;  // control characters other than NUL, tab, LF, FF and CR
  int64_t firstControlLine = 0;
};

enum class JobContentProblem {
  None,
  Empty,     // no byte at all
  NulBytes,  // a NUL byte somewhere
  NotText,   // more than 30 % of the bytes are not text
};

class JobContentCheck {
 public:
  void Feed(const char* data, std::size_t size);
  // The end of the job: a UTF-8 character it cuts off counts as not text.
  void End();
  const JobContentFacts& facts() const { return facts_; }
  // Known before the end: a NUL byte refuses the job wherever it is.
  bool RefusedAlready() const { return facts_.nulBytes > 0; }

 private:
  void Byte(unsigned char b);
  JobContentFacts facts_;
  int64_t line_ = 1;  // the line of the next byte
  int utf8Left_ = 0;  // continuation bytes still expected
  uint64_t utf8Bytes_ = 0;
};

// The problem once the whole job was fed (JobContentCheck::End).
JobContentProblem ContentProblemOf(const JobContentFacts& facts);
// A short code for machines: "empty", "nul-bytes", "not-text"; "" for None.
const char* ContentProblemCode(JobContentProblem problem);
// The reason in words, naming the job as `name`; empty for None.
std::string ContentProblemSentence(JobContentProblem problem, const JobContentFacts& facts, const std::string& name);

}  // namespace jexprint
