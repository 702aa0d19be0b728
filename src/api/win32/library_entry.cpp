// Start-up when the DLL is loaded into the host process. Thread attach and
// detach notifications are of no use to the library, so they are switched off.
#include "api/library_attach.h"
#include "platform/win32/windows_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    // No exception may leave DllMain; without its catalogue the library still
    // loads and answers every call as for an unsupported printer.
    try {
      jex::LibraryAttach();
    } catch (...) {
    }
  }
  return TRUE;
}
