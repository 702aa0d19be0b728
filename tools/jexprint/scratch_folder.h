#pragma once
// A temporary folder of this run's own. It goes with the object unless it is
// kept, and whenever a signal ends the program: a kept folder is kept only
// once the run ends normally.
#include <memory>
#include <string>

#include "interrupts.h"

namespace jexprint {

class ScratchFolder {
 public:
  // Makes the folder below the temporary folder, its name starting with
  // `prefix`; path() is empty when it could not be made.
  explicit ScratchFolder(const char* prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
  std::unique_ptr<ExitCleanup> cleanup_;
};

}  // namespace jexprint
