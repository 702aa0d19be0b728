/*
 * Ties InitializePrint and Cleanup to one scope; Cleanup gets the context whatever the result was.
 */
#include "support/opened_printer.h"

#if defined(JEX_HAVE_SIM)
namespace jex::test {

OpenedPrinter::OpenedPrinter(PrinterRig& rig) {
  result = InitializePrint(W(rig.printerName()), W(rig.portName()), 1, &context);
}

OpenedPrinter::~OpenedPrinter() { Cleanup(W(u""), W(u""), 0, &context); }

}  // namespace jex::test
#endif
