// Creation and release of the per-printer context.
#include "state/print_context.h"

#include <new>

#include "state/cartridge_info.h"

namespace jex {

// Constructor and destructor are defined here, where CartridgeInfo is a complete type; the header
// only forward-declares it, and unique_ptr cannot delete an incomplete type.
PrintContext::PrintContext() = default;
PrintContext::~PrintContext() = default;

PortIdentity CurrentPortIdentity(const PrintContext& context) {
  // One lock spans all four copies, so a reader never gets the port path of one refresh with the
  // device of another.
  std::lock_guard<std::mutex> hold(context.portLock);
  PortIdentity identity;
  identity.portPath = context.portPath;
  identity.baudRate = context.baudRate;
  identity.configPath = context.configPath;
  identity.device = context.device;
  return identity;
}

void ReplacePortIdentity(PrintContext& context, const PortIdentity& identity) {
  std::lock_guard<std::mutex> hold(context.portLock);
  context.portPath = identity.portPath;
  context.baudRate = identity.baudRate;
  context.configPath = identity.configPath;
  context.device = identity.device;
}

PrintContext* CreatePrintContext(const char16_t* printerName, const char16_t* portName) {
  auto* context = new (std::nothrow) PrintContext;
  if (!context) return nullptr;
  context->printerName.assign(printerName);
  context->portName.assign(portName);
  return context;
}

// Deleting null does nothing, so a failed CreatePrintContext result may be passed here.
void ReleasePrintContext(PrintContext* context) { delete context; }

}  // namespace jex
