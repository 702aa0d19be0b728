// Start-up when the shared library is loaded into the host process.
#include "api/library_attach.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() { jex::LibraryAttach(); }

}  // namespace
