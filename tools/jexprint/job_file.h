#pragma once
// The job file a user names: can it be read, and if not, why.
#include <string>

namespace jexprint {

// Empty when the file can be read; otherwise the reason in words: "there is
// no such file", "it is a folder, not a file", "permission denied", ...
std::string JobFileProblem(const std::string& path);

}  // namespace jexprint
