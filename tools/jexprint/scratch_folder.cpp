/*
 * Ties a temporary folder to the object's life and, through ExitCleanup, to the program's end;
 * both ways use RemoveFolder, which ignores errors.
 */
#include "scratch_folder.h"

#include <filesystem>
#include <system_error>

#include "host_system.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

void RemoveFolder(const std::string& folder) {
  std::error_code ec;
  if (!folder.empty()) fs::remove_all(folder, ec);
}

}  // namespace

ScratchFolder::ScratchFolder(const char* prefix) : path_(MakeTempDir(prefix)) {
  // The handler holds its own copy of the path and reads no member.
  cleanup_ = std::make_unique<ExitCleanup>([folder = path_] { RemoveFolder(folder); });
}

ScratchFolder::~ScratchFolder() {
  cleanup_.reset();
  if (!keep_) RemoveFolder(path_);
}

}  // namespace jexprint
