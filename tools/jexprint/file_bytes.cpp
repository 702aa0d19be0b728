/*
 * Streams a file's whole buffer into a string; an empty file gives an empty string, not nullopt.
 */
#include "file_bytes.h"

#include <fstream>
#include <sstream>

namespace jexprint {

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace jexprint
