#include "print_server.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "api_router.h"
#include "api_routes.h"
#include "client_routes.h"
#include "connection_limits.h"
#include "http_session.h"
#include "job_start.h"
#include "listener.h"
#include "peer_credentials.h"
#include "push/push_hub.h"
#include "push/push_routes.h"
#include "socket_folder.h"
#include "web_assets.h"

namespace jexprint::server {

namespace asio = boost::asio;

namespace {

// Descriptors beside the connections: the printers, the spool, the log.
constexpr rlim_t kDescriptorReserve = 128;
// The allocator's arenas. By default each thread that allocates (network,
// disk, the printers' workers and their uploads) grows one of its own, and
// the server's resident memory crept from 18 to 27 MiB over 400 jobs; with
// four it stays at 17 MiB, and the status requests lose nothing measurable.
constexpr int kMallocArenas = 4;

// An IPv4 client seen through an IPv6 socket counts as its IPv4 address.
std::string AddressOf(const asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  const auto endpoint = socket.remote_endpoint(error);
  if (error) return "an unknown address";
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

std::string BindFailure(const std::string& where, const boost::system::error_code& error) {
  if (error == asio::error::address_in_use)
    return "cannot listen on " + where + ": the address is already in use (another print server or program "
           "listens there; stop it, or give another --listen)";
  if (error.value() == EADDRNOTAVAIL)
    return "cannot listen on " + where + ": the address is not one of this machine's";
  if (error == asio::error::access_denied)
    return "cannot listen on " + where + ": permission denied (a port below 1024 needs root)";
  return "cannot listen on " + where + ": " + error.message();
}

// The open connections need a descriptor each: the soft limit is raised to
// what they need, as far as the hard limit lets it.
std::size_t FitToDescriptors(std::size_t wanted, ServerLog& log) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  const rlim_t needed = static_cast<rlim_t>(wanted) + kDescriptorReserve;
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur >= needed) return wanted;
  const std::size_t fits = limit.rlim_cur > 2 * kDescriptorReserve ? limit.rlim_cur - kDescriptorReserve : 64;
  log.Line("the process may open " + std::to_string(limit.rlim_cur) + " descriptors: the server takes " +
           std::to_string(fits) + " connections in all, not " + std::to_string(wanted));
  return fits;
}

}  // namespace

// The network side: its threads, its routes and its listening sockets.
class Engine {
 public:
  explicit Engine(ServerContext& context)
      : api_(router_, context), hub_(context, io_), context_(context), work_(asio::make_work_guard(io_)) {
    context.network = io_.get_executor();
    context.push = &hub_;
    // Before the workers start: the hub follows every change of their state.
    hub_.Start();
    RegisterWebRoutes(router_);
    RegisterPrinterListing(router_, context);
    RegisterPushRoutes(router_, context);
    RegisterDownloadRoutes(router_, context);
    RegisterSessionRoutes(api_, context);
    RegisterSettingsRoute(api_, context);
    RegisterControlRoutes(api_, context);
    RegisterPrinterApi(api_, context);
    RegisterUploadRoute(api_, context);
    RegisterQueueRoutes(router_, context);
  }

  Router router_;  // before the executor: what the executor drops goes first
  ApiRouter api_;  // the routes under /api hold on to it
  asio::io_context io_;
  PushHub hub_;  // after the executor: it goes first
  std::shared_ptr<TcpListener> tcp_;
  std::shared_ptr<LocalListener> local_;

  SessionShared shared() { return {context_, router_}; }

  void Run(std::size_t threads) {
    if (tcp_) tcp_->Start();
    if (local_) local_->Start();
    std::vector<std::thread> more;
    for (std::size_t i = 1; i < threads; ++i) more.emplace_back([this] { io_.run(); });
    io_.run();
    for (auto& thread : more) thread.join();
  }

  void Stop() {
    if (tcp_) tcp_->Stop();
    if (local_) local_->Stop();
    hub_.Stop();
    work_.reset();
    io_.stop();
  }

 private:
  ServerContext& context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
};

PrintServer::PrintServer(const LibraryApi& api, std::vector<ServedPrinter> printers, Spool& spool, std::string key,
                         ServerLimits limits, WorkerTimings timings, ServerLog& log, QueueSettings queue)
    : context_(spool, std::move(key), limits, log) {
  mallopt(M_ARENA_MAX, kMallocArenas);
  std::vector<PrinterWorker*> workers;
  for (auto& printer : printers) {
    context_.workers.push_back(std::make_unique<PrinterWorker>(api, std::move(printer), spool, log, timings));
    workers.push_back(context_.workers.back().get());
  }
  engine_ = std::make_unique<Engine>(context_);
  // A start that the queue asks for is decided as a client's is, with the
  // same wait for the worker; what follows from it is disk work.
  QueueSeams seams;
  seams.start = [this](PrinterWorker& worker, const SpoolJob& job, StartDecided decided) {
    StartOnPrinter(context_, worker, job, std::move(decided));
  };
  seams.post = [this](std::function<void()> work) { context_.disk.Post(std::move(work)); };
  context_.queue = std::make_unique<PrintQueue>(spool, log, std::move(workers), std::move(queue.pools),
                                                queue.enabled, std::move(seams));
  for (auto& worker : context_.workers) {
    PrinterWorker& each = *worker;
    worker->SetIdleHook([queue = context_.queue.get()](PrinterWorker& free) { queue->PrinterFree(free); });
    worker->SetSendCheck([queue = context_.queue.get(), &each](const SpoolJob& job, const PrinterSnapshot& snapshot) {
      return queue->CheckBeforeSending(job, each, snapshot);
    });
  }
}

PrintServer::~PrintServer() { Stop(); }

BindError PrintServer::Bind(const ListenAddress& address) {
  const ServerLimits& limits = context_.limits;
  const std::string where = UrlFor(address.host, address.port);
  asio::ip::tcp::resolver resolver(engine_->io_);
  boost::system::error_code error;
  const auto found = resolver.resolve(address.host, std::to_string(address.port),
                                      asio::ip::tcp::resolver::numeric_service | asio::ip::tcp::resolver::passive,
                                      error);
  if (error || found.empty())
    return {"cannot listen on " + where + ": the host name does not resolve" +
            (error ? " (" + error.message() + ")" : std::string())};
  const asio::ip::tcp::endpoint endpoint = found.begin()->endpoint();
  asio::ip::tcp::acceptor acceptor(asio::make_strand(engine_->io_));
  acceptor.open(endpoint.protocol(), error);
  // SO_REUSEADDR only lets a restarted server bind while old connections of
  // the last one linger in TIME_WAIT; on Linux it never lets two sockets
  // listen on one address. SO_REUSEPORT, which would, is never set.
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(limits.listenBacklog, error);
  if (error) return {BindFailure(where, error), error == asio::error::address_in_use};
  port_ = acceptor.local_endpoint().port();
  context_.ownOrigin = UrlFor(LocalHostFor(address.host), port_);

  // What the descriptors allow beyond the control socket's share.
  const std::size_t room = FitToDescriptors(limits.maxConnections + limits.controlSocketConnections, context_.log);
  const std::size_t total = std::min(limits.maxConnections, room - std::min(limits.controlSocketConnections, room / 2));
  auto caps = std::make_shared<ConnectionLimits>(
      engine_->io_.get_executor(),
      CapSettings{total, limits.maxConnectionsPerAddress, limits.refusalBurst, "network"}, context_.log);
  engine_->tcp_ = std::make_shared<TcpListener>(
      engine_->io_, std::move(acceptor),
      [caps, shared = engine_->shared()](asio::ip::tcp::socket socket) {
        const std::string client = AddressOf(socket);
        auto slot = caps->Admit(client);
        if (!slot) return;  // closed at once with the socket
        ServeConnection(std::move(socket), shared, std::move(*slot), client);
      },
      context_.log);
  return {};
}

BindError PrintServer::BindControlSocket(const ServerPaths& paths) {
  const std::string& file = paths.socketFile;
  if (file.size() >= sizeof(sockaddr_un{}.sun_path))
    return {"the control socket's path '" + file + "' is too long for a socket (at most " +
            std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes); set JEX_RUNTIME_DIR to a shorter folder"};
  const asio::local::stream_protocol::endpoint endpoint(file);
  boost::system::error_code error;
  {
    // A socket that answers belongs to a server that runs: it is not taken over.
    asio::local::stream_protocol::socket probe(engine_->io_);
    probe.connect(endpoint, error);
    if (!error)
      return {"another print server of this user already listens on the control socket " + file +
                  " (stop it first, or give this one its own JEX_RUNTIME_DIR)",
              true};
  }
  if (std::string folderError = PrepareSocketFolder(paths); !folderError.empty()) return {folderError};
  const LocalAccess access = LocalAccessForThisServer();
  asio::local::stream_protocol::acceptor acceptor(asio::make_strand(engine_->io_));
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.bind(endpoint, error);
  if (error) return {"cannot make the control socket " + file + ": " + error.message()};
  // The folder keeps others out; the system server's group may connect too.
  chmod(file.c_str(), access.group ? 0660 : 0600);
  struct stat info {};
  if (lstat(file.c_str(), &info) == 0) {
    socketFile_ = file;
    socketDevice_ = info.st_dev;
    socketInode_ = info.st_ino;
  }
  acceptor.listen(context_.limits.listenBacklog, error);
  if (error) {
    RemoveControlSocket();
    return {"cannot listen on the control socket " + file + ": " + error.message()};
  }
  const ServerLimits& limits = context_.limits;
  auto caps = std::make_shared<ConnectionLimits>(
      engine_->io_.get_executor(),
      CapSettings{limits.controlSocketConnections,
                  std::min(limits.controlSocketConnections, limits.maxConnectionsPerAddress), limits.refusalBurst,
                  "control socket"},
      context_.log);
  std::string whom = "the server's own user (uid " + std::to_string(access.serverUid) + ") and root";
  if (access.group) whom += " and the members of the group " + std::string(kServiceAccount);
  engine_->local_ = std::make_shared<LocalListener>(
      engine_->io_, std::move(acceptor),
      [caps, access, whom, shared = engine_->shared()](asio::local::stream_protocol::socket socket) {
        const auto peer = PeerOf(socket.native_handle());
        const std::string user = peer ? "uid " + std::to_string(peer->uid) : "an unknown user";
        auto slot = caps->Admit(user);
        if (!slot) return;
        const std::string name = "the control socket (" + user + (peer ? ", process " + std::to_string(peer->pid) : "") + ")";
        if (!peer || !Admits(access, *peer))
          return RefuseConnection(std::move(socket), shared, std::move(*slot), name,
                                  "this control socket serves " + whom + " only; use the server's network address "
                                  "with its API key instead");
        ServeConnection(std::move(socket), shared, std::move(*slot), name);
      },
      context_.log);
  return {};
}

std::string PrintServer::KeepSettingsIn(const std::string& stateDir) {
  std::string note;
  context_.displayNames.Load(stateDir, note);
  return note;
}

void PrintServer::RemoveControlSocket() {
  if (socketFile_.empty()) return;
  struct stat info {};
  if (lstat(socketFile_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == socketDevice_ &&
      info.st_ino == socketInode_)
    unlink(socketFile_.c_str());
}

void PrintServer::Run() {
  {
    std::lock_guard lock(lifecycle_);
    if (stopping_) return;
    running_ = true;
    for (auto& worker : context_.workers) worker->Start();
  }
  engine_->Run(std::max<std::size_t>(1, context_.limits.networkThreads));
  std::lock_guard lock(lifecycle_);
  running_ = false;
  ended_.notify_all();
}

void PrintServer::Stop() {
  {
    std::unique_lock lock(lifecycle_);
    if (!stopping_) {
      stopping_ = true;
      engine_->Stop();
    }
    ended_.wait(lock, [this] { return !running_; });
  }
  // The network threads are gone: what the disk threads and the workers
  // still post waits in the stopped executor and is dropped with it.
  context_.disk.Stop();
  for (auto& worker : context_.workers) worker->Stop();
  RemoveControlSocket();
}

}  // namespace jexprint::server
