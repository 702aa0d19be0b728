#pragma once
// Ending an upload that PrintFile runs on another thread. The cancel query
// alone only marks the job while the upload owns the port; the disconnect
// query closes the port under the upload, which then stops sending, and
// answers once the upload has let go of the port (at most 5 s).
#include "printer_session.h"

namespace jexprint::server {

void StopRunningUpload(PrinterSession& session);

}  // namespace jexprint::server
