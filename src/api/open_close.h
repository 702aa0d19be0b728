#pragma once
// Opening a printer for the host and closing it again.
#include <cstdint>

#include "base/result.h"

namespace jex {

// InitializePrint: finds the printer's port and configuration, switches the log
// on, checks that the printer is free, opens its port for the uploads and hands
// the context out through `context`. Ok, ErrArg, ErrMem or ErrBusy.
Result OpenPrinter(const char16_t* printerName, const char16_t* portName, int32_t number, void** context);

// Cleanup: closes the port and releases the context; the host's pointer becomes
// null. Always Ok.
Result ClosePrinter(const char16_t* text1, const char16_t* text2, int32_t number, void** context);

}  // namespace jex
