#pragma once
// Helpers shared by the fuzz programs: a scratch directory per process (so that
// parallel runs never share files and each run only overwrites its own file),
// whole-file writes and reads, and the UTF-16 form of a path.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace jex::fuzz {

// The process's scratch directory; removed when the process exits normally.
// Never destroyed, so that the exit handler still finds it.
inline const std::string& ScratchDir() {
  static const std::string* dir = [] {
    auto* pattern = new std::string(std::filesystem::temp_directory_path().string() + "/jex-fuzz-XXXXXX");
    if (!mkdtemp(pattern->data())) __builtin_trap();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDir(), ignored);
    });
    return pattern;
  }();
  return *dir;
}

inline std::string ScratchPath(std::string_view name) { return ScratchDir() + "/" + std::string(name); }

inline std::u16string Wide(const std::string& path) {
  return platform::NarrowToWideLenient(path.data(), path.size());
}

// Replaces the file at `path` by `bytes`; false when it cannot be written.
inline bool WriteWhole(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline std::string ReadWhole(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) __builtin_trap();
  char block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
  std::fclose(f);
  return text;
}

// Stops the run with a reproducer when `condition` is false.
#define JEX_FUZZ_CHECK(condition) \
  do {                            \
    if (!(condition)) {           \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      __builtin_trap();           \
    }                             \
  } while (0)

}  // namespace jex::fuzz
