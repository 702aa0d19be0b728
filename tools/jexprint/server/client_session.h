#pragma once
// What the command line's commands through a print server share: finding the
// server and the printer or pool a command names, a printer's state in
// words, following a job through its queue and on its printer to its end,
// and the exit code of how a job ended.
#include <optional>
#include <string>

#include "commands.h"
#include "server_client.h"

namespace jexprint::server {

// The server, and the printer or pool as it serves them. No client: no
// server serves it (the command works directly, or says that it needs a
// server). A code: the command cannot go on.
struct Served {
  std::optional<ServerClient> client;
  json printer;           // for a printer: its entry of GET /printers
  std::optional<int> code;
  std::string path;       // "/printers/<id>" or "/pools/<name>"
};

// The running server alone.
Served LocateServer(Streams io);
// The printer on that port; no client when no server serves it.
Served LocatePrinter(const std::string& port, Streams io);
// The pool of that name; a server that serves no such pool is kExitNoPrinter.
Served LocatePool(const std::string& pool, Streams io);

std::string Text(const json& value);
int ExitCodeFor(const std::string& outcome);
// "free for a job", "busy with the job 'x': being sent, ...".
std::string Describe(const json& printer);

// Follows a job from its queue (`queuePath`, ".../queue") until a printer
// takes it, then on that printer (`printerPath`, when it is known at once)
// until it ends; Ctrl-C takes a waiting job out of the queue, or cancels it
// on its printer. The exit code.
int FollowJob(const ServerClient& client, const std::string& queuePath, std::string printerPath,
              const std::string& jobId, int timeoutSeconds, Streams io);

// After a cancel was asked for, the job's end on its printer, told as
// `cancel` tells it, with `event` (the cancel's JSON object) completed. The
// exit code.
int WaitForCancelledEnd(const ServerClient& client, const std::string& printerPath, const std::string& port,
                        json event, Streams io);

}  // namespace jexprint::server
