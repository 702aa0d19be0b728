/*
 * Sends two queries in opposite orders: cancel then disconnect against a running upload,
 * disconnect then cancel on a fresh session.
 */
#include "upload_stop.h"

namespace jexprint::server {

namespace {
constexpr char kKeyDisconnect[] = "\\Printer.3DPrint:Disconnect";
}

void StopRunningUpload(PrinterSession& session) {
  session.Query(kKeyJobCancel);
  session.Query(kKeyDisconnect);
}

QueryAnswer CancelPartialJob(PrinterSession& session) {
  session.Query(kKeyDisconnect);
  return session.Query(kKeyJobCancel);
}

}  // namespace jexprint::server
