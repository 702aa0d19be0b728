// The console's Ctrl-C, Ctrl-Break and close events; Windows runs the handler
// on a thread of its own, which is where the cleanups then run.
#include <windows.h>

#include <csignal>

#include "interrupts.h"

namespace jexprint {

namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT: signal = SIGINT; break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: signal = SIGTERM; break;
    default: return FALSE;
  }
  if (!TakeSignal(signal)) ExitProcess(static_cast<UINT>(128 + signal));
  return TRUE;
}

}  // namespace

void InstallSignalHandling() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace jexprint
