#pragma once
// What the queue, pool and pre-flight tests share: virtual printers that hold each job
// in the printing state until the test lets it end, jobs that carry their
// name into what the printer receives, and what each printer received.
#include <string>
#include <vector>

#include "server_rig.h"

namespace jexprint::test {

// A printer that reports every job it gets as printing until Release.
RigPrinter HoldingPrinter(const std::string& port, char material = 'P');
// A job of about `bytes` bytes whose first line names it, as the printer receives it.
std::string MarkedJob(const std::string& name, size_t bytes = 20000);
// The names of the marked jobs each upload to the printer carried, in order
// ("?" for an upload without one).
std::vector<std::string> ReceivedJobs(jex::test::SimPrinter& printer);

// Waits until the printer prints (holds) the job of that name; its JSON.
json WaitUntilPrinting(const ServerRig& rig, const std::string& printerId, const std::string& name);
// Lets the printer's held job end (the printer reports it completed) and
// waits until the server has seen its end.
void Release(ServerRig& rig, size_t index, const std::string& printerId, const std::string& name);

// jexprint run to its end on this machine, beside the rig's server.
struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};
CliRun RunCli(const ServerRig& rig, const std::vector<std::string>& args);

// The names in a queue's listing, and their places.
std::vector<std::string> QueueNames(const json& listing);
std::vector<int> QueuePlaces(const json& listing);

}  // namespace jexprint::test
