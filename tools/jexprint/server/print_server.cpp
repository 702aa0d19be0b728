#include "print_server.h"

#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "api_router.h"
#include "api_routes.h"
#include "bounded_task_queue.h"
#include "request_guards.h"
#include "web_assets.h"

namespace jexprint::server {

// The library's server with a longer listen backlog than the 5 it was built
// with: a burst of clients then waits for a thread instead of being turned
// away by the kernel.
class HttpServer : public httplib::Server {
 public:
  void RaiseBacklog(int backlog) { ::listen(svr_sock_, backlog); }
};

PrintServer::PrintServer(const LibraryApi& api, std::vector<ServedPrinter> printers, Spool& spool, std::string key,
                         ServerLimits limits, WorkerTimings timings, ServerLog& log)
    : context_(spool, std::move(key), limits, log), http_(std::make_unique<HttpServer>()) {
  for (auto& printer : printers)
    context_.workers.push_back(std::make_unique<PrinterWorker>(api, std::move(printer), spool, log, timings));
}

PrintServer::~PrintServer() { Stop(); }

std::string PrintServer::Bind(const ListenAddress& address) {
  const ServerLimits& limits = context_.limits;
  http_->new_task_queue = [threads = limits.threads, queue = limits.queueLength] {
    return new BoundedTaskQueue(threads, queue);
  };
  http_->set_read_timeout(limits.readTimeoutSeconds);
  http_->set_write_timeout(limits.writeTimeoutSeconds);
  http_->set_keep_alive_timeout(limits.keepAliveSeconds);
  // After an error answered before the body was read, the library reads
  // the unread bytes as further requests (each answered 400) until the
  // connection's request count is used up: a low count ends that soon.
  http_->set_keep_alive_max_count(20);
  http_->set_payload_max_length(limits.maxUploadBytes + kMultipartOverheadBytes);
  http_->set_tcp_nodelay(true);

  InstallRequestGuards(*http_, context_);
  RegisterWebRoutes(*http_);
  RegisterPrinterListing(*http_, context_);

  bool bound = false;
  if (address.port == 0) {
    port_ = http_->bind_to_any_port(address.host);
    bound = port_ > 0;
  } else {
    port_ = address.port;
    bound = http_->bind_to_port(address.host, address.port);
  }
  if (!bound)
    return "cannot listen on " + UrlFor(address.host, address.port) +
           ": the address is not this machine's, or another program uses the port";
  http_->RaiseBacklog(limits.listenBacklog);
  ownOrigin_ = UrlFor(LocalHostFor(address.host), port_);
  router_ = std::make_unique<ApiRouter>(*http_, context_, ownOrigin_);
  RegisterPrinterApi(*router_, context_);
  RegisterUploadRoute(*router_, context_);
  return {};
}

void PrintServer::Run() {
  running_ = true;
  if (!stopping_) {
    for (auto& worker : context_.workers) worker->Start();
    http_->listen_after_bind();
  }
  running_ = false;
}

void PrintServer::Stop() {
  stopping_ = true;
  // The library's stop does nothing before its listening loop has begun, so
  // it is repeated until Run has returned.
  while (running_) {
    http_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto& worker : context_.workers) worker->Stop();
}

}  // namespace jexprint::server
