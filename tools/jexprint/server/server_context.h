#pragma once
// What every request handler of the print server shares: the printers'
// workers, the spool, the key and the limits.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "printer_worker.h"
#include "server_log.h"
#include "spool.h"

namespace jexprint::server {

struct ServerLimits {
  uint64_t maxUploadBytes = uint64_t{1} << 30;  // the job file itself
  std::size_t threads = 16;                     // requests served at once
  std::size_t queueLength = 128;                // accepted connections waiting for a thread
  int listenBacklog = 256;                      // connections waiting to be accepted
  std::size_t uploadsAtOnce = 4;                // uploads received at once (each holds a thread)
  int readTimeoutSeconds = 30;                  // a client that sends nothing for this long is dropped
  int writeTimeoutSeconds = 30;
  int keepAliveSeconds = 5;
};

class ServerContext {
 public:
  ServerContext(Spool& jobs, std::string apiKey, ServerLimits serverLimits, ServerLog& serverLog)
      : spool(jobs), key(std::move(apiKey)), limits(serverLimits), log(serverLog) {}

  Spool& spool;
  const std::string key;
  const ServerLimits limits;
  ServerLog& log;
  std::vector<std::unique_ptr<PrinterWorker>> workers;
  std::atomic<std::size_t> uploadsRunning{0};

  PrinterWorker* Find(const std::string& id) const;
  // The printer the root API (/api/...) serves: the only one, else null.
  PrinterWorker* Single() const { return workers.size() == 1 ? workers.front().get() : nullptr; }

  // The job that `start` prints: the last one selected on that printer.
  void Select(const std::string& printerId, const std::string& jobId);
  std::string Selected(const std::string& printerId) const;

 private:
  mutable std::mutex selectionMutex_;
  std::map<std::string, std::string> selected_;
};

}  // namespace jexprint::server
