#pragma once
// Opening a printer for the host and closing it again.
#include <cstdint>

namespace jex {

struct PrintContext;

// InitializePrint: finds the printer's port and configuration, switches the log
// on, checks that the printer is free, opens its port for the uploads and hands
// the context out through `context`. S_OK, E_INVALIDARG, E_OUTOFMEMORY or
// E_NOINTERFACE.
int32_t OpenPrinter(const char16_t* printerName, const char16_t* portName, int32_t number, void** context);

// Cleanup: closes the port and releases the context; the host's pointer becomes
// null. Always S_OK.
int32_t ClosePrinter(const char16_t* text1, const char16_t* text2, int32_t number, void** context);

// Closes the context's port if it is open. Safe against a concurrent close on
// another thread: only the caller that takes the handle out closes it.
bool ClosePortHandle(PrintContext& context);

}  // namespace jex
