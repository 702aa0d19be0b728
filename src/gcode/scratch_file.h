#pragma once
// A file the job preparation makes beside a job. The job's folder may be one
// that other local users can write to, so the file is created new under a
// random name there (never an existing file, never through a link), written
// and read back through its own descriptor only, and in the end either put in
// the place of a file beside it or removed.
#include <string>
#include <string_view>

#include "platform/file.h"

namespace jex {

class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  // Removes the file unless it was put in place.
  ~ScratchFile();

  // The name prefix of scratch files `name` in the folder of `nearPath` (just
  // `name` for a path without a folder, so that a bare job name keeps its
  // scratch files beside it).
  static std::u16string PrefixBeside(const char16_t* nearPath, std::u16string_view name);
  // Whether a file made from `prefix` has a name that fits a path field.
  static bool Fits(std::u16string_view prefix);

  // Creates the file; false (with path() the name tried) when it cannot be made.
  bool create(const std::u16string& prefix);

  bool valid() const { return file_.valid(); }
  platform::File& file() { return file_; }
  const std::u16string& path() const { return path_; }

  // Gives the open file the name `target`, replacing what stands there; it is
  // then no longer a scratch file. False when it stays one.
  bool putInPlaceOf(const char16_t* target);
  // Removes the file now (nothing when it was put in place).
  void discard();
  // Removes the file's name now and hands over the open file, whose space is
  // given back when it is closed.
  platform::File removeName();
  // The open file, handed over after putInPlaceOf.
  platform::File release() { return std::move(file_); }

 private:
  platform::File file_;
  std::u16string path_;
  bool placed_ = false;
};

}  // namespace jex
