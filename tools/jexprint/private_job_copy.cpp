#include "private_job_copy.h"

#include <filesystem>

#include "host_system.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

constexpr char kCopyName[] = "job.gcode";

void RemoveFolder(const std::string& folder) {
  std::error_code ec;
  if (!folder.empty()) fs::remove_all(folder, ec);
}

}  // namespace

PrivateJobCopy::~PrivateJobCopy() { Remove(); }

void PrivateJobCopy::Remove() {
  cleanup_.reset();
  if (!keep_) RemoveFolder(folder_);
}

bool PrivateJobCopy::Make(const std::string& job, std::string& error) {
  folder_ = MakeTempDir("jexprint-job-");
  if (folder_.empty()) {
    error = "cannot create a private folder for the job";
    return false;
  }
  const std::string folder = folder_;
  // Registered first, so that a signal during the copy removes it too; a
  // kept folder is kept only once the run ends normally.
  cleanup_ = std::make_unique<ExitCleanup>([folder] { RemoveFolder(folder); });
  std::error_code ec;
  fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) {
    error = "cannot make the folder '" + folder_ + "' private: " + ec.message();
    return false;
  }
  path_ = (fs::path(folder_) / kCopyName).string();
  if (!fs::copy_file(job, path_, fs::copy_options::overwrite_existing, ec)) {
    error = "cannot copy the job into '" + folder_ + "': " + ec.message();
    return false;
  }
  return true;
}

}  // namespace jexprint
