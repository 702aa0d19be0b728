/*
 * Loads a file into one string, or streams its contents to a callback through a single reused
 * buffer.
 */
#include "file_bytes.h"

#include <fstream>
#include <memory>
#include <sstream>

namespace jexprint {

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ForEachBlock(std::istream& in, const std::function<void(const char* data, std::size_t size)>& each) {
  constexpr std::size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> block(new char[kBlock]);
  while (in) {
    in.read(block.get(), kBlock);
    // The last, short read sets the fail bit yet still delivers bytes, so the count decides, not
    // the stream's state.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    each(block.get(), got);
  }
  return !in.bad();
}

}  // namespace jexprint
