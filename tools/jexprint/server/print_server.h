#pragma once
// The print server: the printers' workers and, in front of them, the
// network side on Boost.Asio: the listening sockets (the network address and
// the local control socket), one session per connection, a few network
// threads that never wait for a printer or the disk, and the disk threads.
// Both sockets are bound before anything else starts, so that an address in
// use is reported at once.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "library_api.h"
#include "listen_address.h"
#include "printer_registry.h"
#include "server_context.h"
#include "server_paths.h"

namespace jexprint::server {

class Engine;

// The queue and the pools the server keeps (`--no-queue`, `--pool`).
struct QueueSettings {
  bool enabled = true;
  std::vector<PrinterPool> pools;
};

struct BindError {
  std::string message;        // a sentence for the user; empty on success
  bool addressInUse = false;  // another server or program holds the address
  explicit operator bool() const { return !message.empty(); }
};

class PrintServer {
 public:
  PrintServer(const LibraryApi& api, std::vector<ServedPrinter> printers, Spool& spool, std::string key,
              ServerLimits limits, WorkerTimings timings, ServerLog& log, QueueSettings queue = {});
  ~PrintServer();
  PrintServer(const PrintServer&) = delete;
  PrintServer& operator=(const PrintServer&) = delete;

  // Binds the network address. Never shared: a port another socket listens
  // on is an error.
  BindError Bind(const ListenAddress& address);
  // Makes the control socket's folder ready and binds the socket there.
  BindError BindControlSocket(const ServerPaths& paths);
  // The port bound (the one the system picked for port 0).
  int port() const { return port_; }
  // Starts the printers' workers, then serves until Stop.
  void Run();
  // From any thread, also before Run has begun: stops serving, waits for Run
  // to return, and ends the workers. The control socket is removed.
  void Stop();
  // Removes the control socket if it is still the one this server bound
  // (also from the signal thread, when a second signal ends the program).
  void RemoveControlSocket();
  const ServerContext& context() const { return context_; }
  // Reads the display names kept in the state folder; a note for the log
  // when the file there cannot be used (empty otherwise).
  std::string KeepSettingsIn(const std::string& stateDir);

 private:
  ServerContext context_;
  std::unique_ptr<Engine> engine_;
  int port_ = 0;
  std::string socketFile_;
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  std::mutex lifecycle_;
  std::condition_variable ended_;
  bool stopping_ = false;
  bool running_ = false;
};

}  // namespace jexprint::server
