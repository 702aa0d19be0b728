#pragma once
// What every request handler of the print server shares: the printers'
// workers, the queue and the pools, the spool, the key, the limits and the
// threads for disk work.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "disk_work.h"
#include "print_queue.h"
#include "display_names.h"
#include "printer_worker.h"
#include "push/login_sessions.h"
#include "server_log.h"
#include "spool.h"

namespace jexprint::server {

// The cores the network threads may use: all of them up to four (every
// handler is short; more threads only share the same locks).
inline std::size_t DefaultNetworkThreads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

// What one client, or all of them, may hold of the server. A connection
// costs no thread: an idle or slow one holds a descriptor and a few
// kilobytes until its deadline closes it.
struct ServerLimits {
  uint64_t maxUploadBytes = uint64_t{1} << 30;  // the job file itself
  std::size_t uploadsAtOnce = 4;                // uploads received at once
  std::size_t maxConnections = 1024;            // open connections in all, on the network address
  std::size_t maxConnectionsPerAddress = 256;   // from one client address (one user on the control socket)
  std::size_t controlSocketConnections = 128;   // the control socket's own cap: the network cannot crowd it out
  int listenBacklog = 256;                      // connections waiting to be accepted
  std::chrono::seconds headTimeout{10};         // the whole request line and header fields
  std::chrono::seconds bodyIdleTimeout{30};     // a body that sends no byte for this long is dropped
  std::chrono::seconds keepAliveTimeout{30};    // between requests on a kept-alive connection
  std::chrono::seconds writeTimeout{30};        // an answer the client takes nothing of for this long
  std::chrono::seconds lingerTimeout{2};        // reading what a refused client still sends, before the close
  std::size_t responseQueue = 8;                // pipelined requests answered ahead of their sending
  std::size_t networkThreads = DefaultNetworkThreads();
  std::size_t diskThreads = 4;
  std::chrono::seconds refusalBurst{10};        // refused connections are counted in one log line per burst
  std::size_t maxPushSockets = 256;             // push sockets open at once (each also counts as a connection)
  std::chrono::seconds pushAuthTimeout{30};     // a push socket that has not authenticated by then is closed
};

class PushHub;

class ServerContext {
 public:
  ServerContext(Spool& jobs, std::string apiKey, ServerLimits serverLimits, ServerLog& serverLog)
      : spool(jobs), key(std::move(apiKey)), limits(serverLimits), log(serverLog), disk(serverLimits.diskThreads) {}

  Spool& spool;
  const std::string key;
  const ServerLimits limits;
  ServerLog& log;
  DiskWork disk;
  std::vector<std::unique_ptr<PrinterWorker>> workers;
  // Where jobs go: the printers' and the pools' queues (made with the workers).
  std::unique_ptr<PrintQueue> queue;
  std::atomic<std::size_t> uploadsRunning{0};
  std::string ownOrigin;  // "http://127.0.0.1:7130", set once the address is bound
  boost::asio::any_io_executor network;  // the network threads' executor, for timers
  LoginSessions sessions;   // handed out by POST /api/login, for the push sockets
  DisplayNames displayNames;
  PushHub* push = nullptr;  // the push sockets' hub, set by the engine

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
