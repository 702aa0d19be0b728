/*
 * Names the first obstacle to reading a path, asking the file system about it before trying to
 * open it.
 */
#include "job_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace jexprint {

std::string JobFileProblem(const std::string& path) {
  if (path.empty()) return "no file name was given";
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before ec, because a missing file can set ec as well and would then get the system's
  // wording.
  if (status.type() == fs::file_type::not_found) return "there is no such file";
  if (ec) return ec.message();
  if (fs::is_directory(status)) return "it is a folder, not a file";
  // A pipe or a device would be read without end, or block the copy.
  if (!fs::is_regular_file(status)) return "it is not a regular file";
  // Cleared so that a failed open cannot report an error left by an earlier call.
  errno = 0;
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    const int error = errno;
    if (error == EACCES || error == EPERM) return "permission denied";
    return error ? std::generic_category().message(error) : "it cannot be opened";
  }
  return {};
}

}  // namespace jexprint
