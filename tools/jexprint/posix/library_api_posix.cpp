/*
 * Loads the library at run time, finds its functions by name and works out its default path. The
 * handle passes to the returned LoadedLibrary, whose destructor unloads it, so the function
 * pointers must not be used after that object is gone.
 */
#include <dlfcn.h>

#include <filesystem>

#include "host_system.h"
#include "library_api.h"

namespace jexprint {

LoadedLibrary::~LoadedLibrary() {
  if (handle_) dlclose(handle_);
}

std::unique_ptr<LoadedLibrary> LoadJexLibrary(const std::string& path, std::string& error) {
  // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here with
  // a message and not at a first call in mid-job.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = "cannot load the library '" + path + "': " + (why ? why : "unknown error");
    return nullptr;
  }
  LibraryApi api;
  api.initializePrint = reinterpret_cast<decltype(api.initializePrint)>(dlsym(handle, "InitializePrint"));
  api.printFile = reinterpret_cast<decltype(api.printFile)>(dlsym(handle, "PrintFile"));
  api.query = reinterpret_cast<decltype(api.query)>(dlsym(handle, "Query"));
  api.cleanup = reinterpret_cast<decltype(api.cleanup)>(dlsym(handle, "Cleanup"));
  api.getUploadProgress = reinterpret_cast<decltype(api.getUploadProgress)>(dlsym(handle, "GetUploadProgress"));
  api.getJobParameters = reinterpret_cast<decltype(api.getJobParameters)>(dlsym(handle, "GetJobParameters"));
  // The progress and job parameter exports may be missing; their pointers then stay null and need
  // a test before use. No LoadedLibrary exists yet, so the handle is closed by hand.
  if (!api.initializePrint || !api.printFile || !api.query || !api.cleanup) {
    dlclose(handle);
    error = "the library '" + path + "' lacks one of InitializePrint, PrintFile, Query, Cleanup";
    return nullptr;
  }
  return std::make_unique<LoadedLibrary>(handle, api);
}

std::string DefaultLibraryPath() {
  const std::filesystem::path dir = ExecutableDir();
  // A library next to the program wins over the other layouts. The last path is returned without a
  // look whether it exists, which leaves the error to the load.
  const auto beside = dir / LibraryFileName();
  if (std::filesystem::exists(beside)) return beside.string();
#ifdef JEXPRINT_LIBDIR_FROM_BINDIR
  // The installed layout: <prefix>/bin and <prefix>/lib (or lib/<triplet>).
  const auto installed = (dir / JEXPRINT_LIBDIR_FROM_BINDIR / LibraryFileName()).lexically_normal();
  if (std::filesystem::exists(installed)) return installed.string();
#endif
  // The build tree's layout: build/bin and build/lib.
  return (dir.parent_path() / "lib" / LibraryFileName()).string();
}

}  // namespace jexprint
