// Start-up when the shared library is loaded into the host process.
#include "plugin/library_state.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() { jex::LibraryAttach(); }

}  // namespace
