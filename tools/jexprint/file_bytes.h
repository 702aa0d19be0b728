#pragma once
// A file's bytes: read into memory whole, byte for byte, or handed on a block
// at a time to a reader that takes them as they come.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <string>

namespace jexprint {

// The file's bytes; nullopt when it cannot be opened.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);

// Hands what `in` holds to `each` in blocks of 1 MiB until its end, so that a
// large job is never held whole. False when reading failed on the way; the
// blocks read before that have been handed on.
bool ForEachBlock(std::istream& in, const std::function<void(const char* data, std::size_t size)>& each);

}  // namespace jexprint
