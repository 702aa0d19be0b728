#pragma once
// A whole file read into memory, byte for byte.
#include <filesystem>
#include <optional>
#include <string>

namespace jexprint {

// The file's bytes; nullopt when it cannot be opened.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);

}  // namespace jexprint
