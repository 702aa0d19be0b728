/*
 * Holds one open scratch file with its path and a placed_ flag that decides how it ends: discard
 * removes the file while the flag is false and otherwise just closes it.
 */
#include "gcode/scratch_file.h"

#include <utility>

#include "base/wide_text.h"
#include "platform/system.h"

namespace jex {

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)), placed_(other.placed_) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    placed_ = other.placed_;
  }
  return *this;
}

ScratchFile::~ScratchFile() { discard(); }

std::u16string ScratchFile::PrefixBeside(const char16_t* nearPath, std::u16string_view name) {
  std::u16string_view path(nearPath, WideLength(nearPath));
  // The cut keeps the trailing separator: "/a/b.gcode" is cut at 3, which gives "/a/" and then the
  // name.
  size_t cut = path.size();
  while (cut > 0 && !platform::IsPathSeparator(path[cut - 1])) --cut;
  std::u16string prefix(path.substr(0, cut));
  prefix += name;
  return prefix;
}

bool ScratchFile::Fits(std::u16string_view prefix) {
  return prefix.size() + platform::kUniqueNameLength < kPathCapacity;
}

bool ScratchFile::create(const std::u16string& prefix) {
  // Discarding comes before the flag is cleared; the other way round, a file already put in place
  // and still open here would be removed.
  discard();
  placed_ = false;
  file_ = platform::File::CreateUnique(prefix.c_str(), &path_);
  return file_.valid();
}

bool ScratchFile::putInPlaceOf(const char16_t* target) {
  if (!file_.valid() || placed_) return false;
  if (!platform::Files().MoveOpen(file_.id(), path_.c_str(), target)) return false;
  placed_ = true;
  return true;
}

platform::File ScratchFile::removeName() {
  if (file_.valid() && !placed_) platform::Files().RemoveOpen(file_.id(), path_.c_str());
  // Set although nothing was put in place, so that no later discard removes by this path again.
  placed_ = true;
  return std::move(file_);
}

void ScratchFile::discard() {
  if (!file_.valid()) return;
  if (!placed_) platform::Files().RemoveOpen(file_.id(), path_.c_str());
  file_.Close();
}

}  // namespace jex
