#include "upload_stop.h"

namespace jexprint::server {

namespace {
constexpr char kKeyDisconnect[] = "\\Printer.3DPrint:Disconnect";
}

void StopRunningUpload(PrinterSession& session) {
  session.Query(kKeyJobCancel);
  session.Query(kKeyDisconnect);
}

}  // namespace jexprint::server
