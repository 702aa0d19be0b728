#pragma once
// Ending an upload that PrintFile runs on another thread, and telling the
// printer afterwards. The cancel query alone only marks the job while the
// upload owns the port; the disconnect query closes the port under the
// upload, which then stops sending, and answers once the upload has let go
// of the port (at most 5 s).
#include "printer_session.h"

namespace jexprint::server {

void StopRunningUpload(PrinterSession& session);
// The printer holds the part of a job that arrived before the upload was
// stopped; `session` is freshly opened. The open holds the port, and the
// cancel's exchange opens a handle of its own, so the port is let go first.
// The cancel query's answer.
QueryAnswer CancelPartialJob(PrinterSession& session);

}  // namespace jexprint::server
