#pragma once
// The library's exports, loaded at run time by name, as a spooler loads them.
// Loading late lets a command set the library's environment (device tree,
// system and host folders) first.
#include <memory>
#include <string>

#include <jexserial/jexserial.h>

namespace jexprint {

struct LibraryApi {
  decltype(&::InitializePrint) initializePrint = nullptr;
  decltype(&::PrintFile) printFile = nullptr;
  decltype(&::Query) query = nullptr;
  decltype(&::Cleanup) cleanup = nullptr;
  decltype(&::GetUploadProgress) getUploadProgress = nullptr;  // may be null: an older library
  decltype(&::GetJobParameters) getJobParameters = nullptr;    // may be null: an older library
};

// A loaded library; unloads it when destroyed.
class LoadedLibrary {
 public:
  LoadedLibrary(void* handle, LibraryApi api) : handle_(handle), api_(api) {}
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  const LibraryApi& api() const { return api_; }

 private:
  void* handle_;
  LibraryApi api_;
};

// Loads the library file at `path` and resolves the exports. Null with
// `error` set when the file cannot be loaded or lacks one of the four exports.
std::unique_ptr<LoadedLibrary> LoadJexLibrary(const std::string& path, std::string& error);

// Where the library is looked for when no path is given: beside the program,
// then in ../lib (the build tree's layout on Linux).
std::string DefaultLibraryPath();

}  // namespace jexprint
