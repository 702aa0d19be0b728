#pragma once
// The private copy of a job that `print` hands to the library: the library
// rewrites the job in place and writes its scratch and container files beside
// it, so the user's file is never touched. The copy is always "job.gcode" in
// a folder of its own that only this user may enter; the original's name
// might not be valid UTF-8 or might be cut in the middle of a character, and
// the library could then not open the copy. The folder goes when the copy
// does, also when a signal ends the program.
#include <memory>
#include <string>

#include "interrupts.h"

namespace jexprint {

class PrivateJobCopy {
 public:
  PrivateJobCopy() = default;
  ~PrivateJobCopy();
  PrivateJobCopy(const PrivateJobCopy&) = delete;
  PrivateJobCopy& operator=(const PrivateJobCopy&) = delete;

  // Makes the folder and copies `job` into it. False with `error` set.
  bool Make(const std::string& job, std::string& error);
  // Leave the folder in place (--keep-scratch).
  void Keep() { keep_ = true; }

  const std::string& folder() const { return folder_; }
  const std::string& path() const { return path_; }

 private:
  void Remove();

  std::string folder_;
  std::string path_;
  bool keep_ = false;
  std::unique_ptr<ExitCleanup> cleanup_;
};

}  // namespace jexprint
