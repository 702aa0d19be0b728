#pragma once
// The print server: the printers' workers and the HTTP server in front of
// them, bound before anything else starts so that a taken port is reported
// at once.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "library_api.h"
#include "listen_address.h"
#include "printer_registry.h"
#include "server_context.h"

namespace jexprint::server {

class ApiRouter;
class HttpServer;

class PrintServer {
 public:
  PrintServer(const LibraryApi& api, std::vector<ServedPrinter> printers, Spool& spool, std::string key,
              ServerLimits limits, WorkerTimings timings, ServerLog& log);
  ~PrintServer();
  PrintServer(const PrintServer&) = delete;
  PrintServer& operator=(const PrintServer&) = delete;

  // Binds the address; empty on success, else the reason.
  std::string Bind(const ListenAddress& address);
  // The port bound (the one the system picked for port 0).
  int port() const { return port_; }
  // Starts the printers' workers, then serves until Stop.
  void Run();
  // From any thread, also before Run has begun to listen: stops serving,
  // waits for Run to return, and ends the workers.
  void Stop();
  const ServerContext& context() const { return context_; }

 private:
  ServerContext context_;
  std::unique_ptr<HttpServer> http_;
  std::unique_ptr<ApiRouter> router_;
  std::string ownOrigin_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};
};

}  // namespace jexprint::server
