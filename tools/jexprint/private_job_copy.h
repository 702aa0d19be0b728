#pragma once
// The private copy of a job that `print` hands to the library: the library
// rewrites the job in place and writes its scratch and container files beside
// it, so the user's file is never touched. The copy is always "job.gcode" in
// a folder of its own that only this user may enter; the original's name
// might not be valid UTF-8 or might be cut in the middle of a character, and
// the library could then not open the copy. The folder goes when the copy
// does, also when a signal ends the program (scratch_folder.h).
#include <memory>
#include <string>

#include "scratch_folder.h"

namespace jexprint {

class PrivateJobCopy {
 public:
  PrivateJobCopy() = default;
  PrivateJobCopy(const PrivateJobCopy&) = delete;
  PrivateJobCopy& operator=(const PrivateJobCopy&) = delete;

  // Makes the folder and copies `job` into it. False with `error` set.
  bool Make(const std::string& job, std::string& error);
  // Leave the folder in place (--keep-scratch), once Make has made it.
  void Keep() {
    if (folder_) folder_->Keep();
  }

  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<ScratchFolder> folder_;
  std::string path_;
};

}  // namespace jexprint
