/*
 * Loads the print library at run time and collects its exports in a table of function pointers.
 * The module handle passes to the LoadedLibrary, whose destructor unloads it, so the pointers are
 * valid only while that object lives.
 */
#include <windows.h>

#include <filesystem>

#include "host_system.h"
#include "library_api.h"
#include "utf16_text.h"

namespace jexprint {

LoadedLibrary::~LoadedLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

namespace {

// Gives null when the export does not exist; the caller decides whether that matters.
template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::unique_ptr<LoadedLibrary> LoadJexLibrary(const std::string& path, std::string& error) {
  const WideText widePath = ToWide(path);
  HMODULE module = LoadLibraryW(widePath.c_str());
  if (!module) {
    error = "cannot load the library '" + path + "': system error " + std::to_string(GetLastError());
    return nullptr;
  }
  LibraryApi api;
  api.initializePrint = Resolve<decltype(api.initializePrint)>(module, "InitializePrint");
  api.printFile = Resolve<decltype(api.printFile)>(module, "PrintFile");
  api.query = Resolve<decltype(api.query)>(module, "Query");
  api.cleanup = Resolve<decltype(api.cleanup)>(module, "Cleanup");
  api.getUploadProgress = Resolve<decltype(api.getUploadProgress)>(module, "GetUploadProgress");
  api.getJobParameters = Resolve<decltype(api.getJobParameters)>(module, "GetJobParameters");
  // Only these four exports are required. GetUploadProgress and GetJobParameters may stay null, so
  // their users must test them first.
  if (!api.initializePrint || !api.printFile || !api.query || !api.cleanup) {
    // No LoadedLibrary owns the module yet, so it is released by hand here.
    FreeLibrary(module);
    error = "the library '" + path + "' lacks one of InitializePrint, PrintFile, Query, Cleanup";
    return nullptr;
  }
  return std::make_unique<LoadedLibrary>(module, api);
}

std::string DefaultLibraryPath() { return (std::filesystem::path(ExecutableDir()) / LibraryFileName()).string(); }

}  // namespace jexprint
