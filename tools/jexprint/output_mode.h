#pragma once
// The streams a command gets for --quiet and --json: text for people is
// discarded in both; with --json the errors still go to standard error and
// are also kept for the closing {"event":"exit"} object.
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

#include "commands.h"
#include "json_lines.h"

namespace jexprint {

class OutputMode {
 public:
  OutputMode(Streams given, bool quiet, bool json);
  ~OutputMode();
  OutputMode(const OutputMode&) = delete;
  OutputMode& operator=(const OutputMode&) = delete;

  Streams streams() const { return streams_; }
  // --json: the closing object with the exit code, its meaning and the
  // errors written; nothing otherwise. Answers `exitCode`.
  int Finish(int exitCode);

 private:
  class Discard;
  class KeepCopy;
  std::unique_ptr<Discard> discardBuffer_;
  std::unique_ptr<std::ostream> discard_;
  std::unique_ptr<KeepCopy> errorBuffer_;
  std::unique_ptr<std::ostream> errors_;
  std::unique_ptr<JsonLines> json_;
  Streams streams_;
};

}  // namespace jexprint
