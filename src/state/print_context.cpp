// Creation and release of the per-printer context.
#include "state/print_context.h"

#include <new>

#include "state/cartridge_info.h"

namespace jex {

PrintContext* CreatePrintContext(const char16_t* printerName, const char16_t* portName) {
  auto* context = new (std::nothrow) PrintContext;
  if (!context) return nullptr;
  context->printerName.assign(printerName);
  context->portName.assign(portName);
  return context;
}

void ReleasePrintContext(PrintContext* context) {
  if (!context) return;
  delete context->cartridge1;
  delete context->cartridge2;
  delete context;
}

}  // namespace jex
