#pragma once
// A fresh directory under /tmp for one test, removed with its content at the end.
#include <string>

namespace jex::test {

// The separator the platform's own paths use (the library splits job paths at it).
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + the separator + name
  std::string File(const std::string& name) const { return path_ + kPathSeparator + name; }

 private:
  std::string path_;
};

// Whole-file helpers for fixtures; they create missing parent directories.
// Paths are UTF-8 text.
void WriteTextFile(const std::string& path, const std::string& bytes);
std::string ReadTextFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace jex::test
