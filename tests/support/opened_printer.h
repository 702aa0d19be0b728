#pragma once
// The exports' wide-text arguments as the tests pass them, and a rig's printer
// opened through InitializePrint for the length of a scope. Only where the
// simulator is built.
#if defined(JEX_HAVE_SIM)
#include <cstdint>
#include <string>

#include <jexserial/jexserial.h>
#include "state/print_context.h"
#include "support/printer_rig.h"

namespace jex::test {

inline const jex_wchar* W(const std::u16string& text) { return reinterpret_cast<const jex_wchar*>(text.c_str()); }
inline jex_wchar* W(std::u16string& text) { return reinterpret_cast<jex_wchar*>(text.data()); }

// InitializePrint on the rig's printer and port; Cleanup when it goes.
class OpenedPrinter {
 public:
  explicit OpenedPrinter(PrinterRig& rig);
  ~OpenedPrinter();
  OpenedPrinter(const OpenedPrinter&) = delete;
  OpenedPrinter& operator=(const OpenedPrinter&) = delete;
  PrintContext& get() { return *static_cast<PrintContext*>(context); }
  void* context = nullptr;
  int32_t result = -1;  // what InitializePrint returned
};

}  // namespace jex::test
#endif
