/*
 * Copies a job into a new scratch folder under a fixed name and stops at the first step that
 * fails. A failed Make leaves folder_ set, so what was made still goes with the object.
 */
#include "private_job_copy.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace jexprint {

namespace {

constexpr char kCopyName[] = "job.gcode";

}  // namespace

bool PrivateJobCopy::Make(const std::string& job, std::string& error) {
  // Made first, so that a signal during the copy removes it too.
  folder_ = std::make_unique<ScratchFolder>("jexprint-job-");
  const std::string& folder = folder_->path();
  if (folder.empty()) {
    error = "cannot create a private folder for the job";
    return false;
  }
  std::error_code ec;
  // Narrowed before the copy, so that the job's contents do not land in a folder that others may
  // enter.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) {
    error = "cannot make the folder '" + folder + "' private: " + ec.message();
    return false;
  }
  path_ = (fs::path(folder) / kCopyName).string();
  if (!fs::copy_file(job, path_, fs::copy_options::overwrite_existing, ec)) {
    error = "cannot copy the job into '" + folder + "': " + ec.message();
    return false;
  }
  return true;
}

}  // namespace jexprint
