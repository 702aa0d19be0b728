#pragma once
// Starting a job on a printer for a client who waits for the answer: the
// printer's worker opens the printer on its own thread and says how it went;
// meanwhile the network threads serve everyone else.
#include <functional>

#include "server_context.h"

namespace jexprint::server {

// Asks the worker to print the job; `done` gets the outcome on the network
// threads. A start that the worker has not taken up within its startWait
// (it is busy looking at the printer) is withdrawn and answered as busy.
void StartOnPrinter(ServerContext& context, PrinterWorker& worker, const SpoolJob& job,
                    std::function<void(const StartOutcome&)> done);
// The HTTP status of a refused start: 503 while the server stops, else 409.
int StatusOf(const StartOutcome& outcome);

}  // namespace jexprint::server
