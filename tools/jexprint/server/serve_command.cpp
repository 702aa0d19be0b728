// `jexprint serve`: checks the settings, opens the spool and the key, loads
// the library, binds the address, says where it listens (the first line on
// standard output), and serves until SIGINT, SIGTERM or SIGHUP. Without
// --foreground it starts itself again with --foreground in a session of its
// own, logging to server.log in the serving user's state folder, and returns
// once that server listens.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "api_key.h"
#include "hresult_text.h"
#include "interrupts.h"
#include "json_lines.h"
#include "listen_address.h"
#include "print_server.h"
#include "printer_pools.h"
#include "printer_open.h"
#include "printer_registry.h"
#include "private_files.h"
#include "progress_text.h"
#include "serve_options.h"
#include "server_info.h"
#include "server_log.h"
#include "server_paths.h"
#include "settings_paths.h"
#include "simulated_printers.h"
#include "socket_folder.h"
#include "spool.h"

extern char** environ;

namespace fs = std::filesystem;

namespace jexprint {

namespace {

using namespace server;

constexpr char kQuitNote[] = "stopping at once; a job being received is dropped, the spool keeps the others";

struct ServeSettings {
  ListenAddress listen;
  std::vector<std::string> simulate;  // models of virtual printers to serve; empty: the registered printers
  ServerPaths paths;
  ServerLimits limits;
  WorkerTimings timings;
  bool queue = true;
  std::vector<PoolSpec> pools;
  HistoryLimits history;
};

void ApplyEngineOptions(const ServeOptions::Engine& engine, ServerLimits& limits) {
  if (engine.maxConnections) limits.maxConnections = engine.maxConnections;
  if (engine.maxConnectionsPerAddress) limits.maxConnectionsPerAddress = engine.maxConnectionsPerAddress;
  if (engine.headSeconds) limits.headTimeout = std::chrono::seconds(engine.headSeconds);
  if (engine.bodySeconds) limits.bodyIdleTimeout = std::chrono::seconds(engine.bodySeconds);
  if (engine.keepAliveSeconds) limits.keepAliveTimeout = std::chrono::seconds(engine.keepAliveSeconds);
  if (engine.refusalBurstSeconds) limits.refusalBurst = std::chrono::seconds(engine.refusalBurstSeconds);
  if (engine.maxPushSockets) limits.maxPushSockets = engine.maxPushSockets;
  if (engine.pushAuthSeconds) limits.pushAuthTimeout = std::chrono::seconds(engine.pushAuthSeconds);
}

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// What a restart finds of a printer's or a pool's jobs: none of them is sent
// on its own, and the queued ones wait for a printer seen free.
void LogKeptJobs(ServerLog& log, const std::string& who, const Spool& spool, const std::string& owner) {
  for (const auto& job : spool.Jobs(owner)) {
    std::string state;
    switch (job.state) {
      case SpoolState::Started: state = "interrupted); it is not sent again on its own"; break;
      case SpoolState::Queued: state = "queued); it starts once a printer is seen free"; break;
      case SpoolState::Ended: state = "ended " + job.outcome + ")"; break;
      default: state = "not started); it is not sent on its own"; break;
    }
    log.Line(who + ": kept job '" + job.name + "' (" + FormatBytes(job.size) + ", " + state);
  }
}

// Everything after the settings are checked; `ready` gets the URL once the
// server listens. The exit code.
int Serve(const CommonOptions& common, const ServeSettings& settings, Streams io, ServerLog& log,
          const std::function<void(const std::string&)>& ready) {
  const ServerPaths& paths = settings.paths;
  std::string error;
  bool inUse = false;
  // Locked while this server has it: a second server on it is refused.
  auto spool = Spool::Open(paths.spoolDir, error, &inUse);
  if (!spool) {
    io.err << "jexprint: " << error << "\n";
    return inUse ? kExitBusy : kExitFailure;
  }
  spool->SetHistoryLimits(settings.history);
  for (const SpoolJob& gone : spool->TrimHistory())
    log.Line("spool: removed the ended job '" + gone.name + "' (" + gone.id + "), beyond the history's limits");
  if (std::string folderError = PrepareSocketFolder(paths, &inUse); !folderError.empty()) {
    io.err << "jexprint: " << folderError << "\n";
    return inUse ? kExitBusy : kExitFailure;
  }
  const ApiKeyFile key = LoadOrCreateApiKey(paths.keyFile);
  if (!key.error.empty()) {
    io.err << "jexprint: " << key.error << "\n";
    return kExitFailure;
  }
  // Virtual printers in a private folder of their own, registered in a
  // device tree there, which the library then reads instead of the system's.
  std::unique_ptr<SimulatedPrinters> sims;
  if (!settings.simulate.empty()) {
    sims = SimulatedPrinters::Start(settings.simulate, common.hostDir.empty() ? DefaultDataDir() : common.hostDir,
                                    "", error);
    if (!sims) {
      io.err << "jexprint: --simulate: " << error << "\n";
      return kExitFailure;
    }
  }
  auto library = LoadLibraryFor(sims ? sims->Apply(common) : common, io);
  if (!library) return kExitLibrary;
  auto printers = FindServedPrinters(sims ? sims->paths() : ResolveSettingsPaths(), error);
  if (!error.empty()) {
    io.err << "jexprint: " << error << "\n";
    return kExitNoPrinter;
  }
  const auto served = printers;
  QueueSettings queue{settings.queue, MakePools(settings.pools, printers, error)};
  if (!error.empty()) {
    io.err << "jexprint: --pool: " << error << "\n";
    return kExitUsage;
  }
  // The first signal stops the server in order; a second one ends it at once.
  InterruptScope interrupts(kQuitNote);
  signal(SIGPIPE, SIG_IGN);

  PrintServer server(library->api(), std::move(printers), *spool, key.key, settings.limits, settings.timings, log,
                     queue);
  const std::string settingsNote = server.KeepSettingsIn(paths.stateDir);
  // An address or a control socket that another server holds is never
  // shared or taken over.
  BindError bindError = server.Bind(settings.listen);
  if (!bindError) bindError = server.BindControlSocket(paths);
  if (bindError) {
    io.err << "jexprint: " << bindError.message << "\n";
    return bindError.addressInUse ? kExitBusy : kExitFailure;
  }
  ExitCleanup forgetSocket([&server] { server.RemoveControlSocket(); });
  if (std::string socketError = FinishSocketFile(paths); !socketError.empty()) log.Line("warning: " + socketError);
  const std::string url = UrlFor(settings.listen.host, server.port());
  // Written before the URL is told: the background start waits for it.
  const ServerInfo info{UrlFor(LocalHostFor(settings.listen.host), server.port()), static_cast<long>(getpid())};
  if (!WriteServerInfo(paths.infoFile, info, error)) log.Line("warning: " + error);
  ExitCleanup forgetInfo([&paths] { RemoveServerInfo(paths.infoFile); });
  ready(url);
  log.Line("listening on " + url + " and on " + paths.socketFile + "; spool " + paths.spoolDir + "; API key in " +
           paths.keyFile + (key.created ? " (new)" : ""));
  for (const auto& note : spool->recoveryNotes()) log.Line("spool: " + note);
  if (!settingsNote.empty()) log.Line("warning: " + settingsNote);
  if (sims)
    for (const auto& sim : sims->printers())
      log.Line("virtual printer '" + sim.portName + "': " + sim.model + " (" + sim.family + ") on " + sim.device +
               ", in " + sims->folder());
  if (served.empty()) log.Line("no printer is registered in the device tree ('jexprint setup' registers one)");
  for (const auto& printer : served) {
    log.Line("printer " + printer.id + ": port " + printer.portName + ", " + printer.model + ", served at " + url +
             "/printers/" + printer.id + "/");
    LogKeptJobs(log, "printer " + printer.id, *spool, printer.id);
  }
  for (const auto& pool : queue.pools) {
    log.Line("pool " + pool.name + ": " + (pool.automatic ? "the printers of the model " + pool.model : "the printers") +
             " on the ports " + JoinedNames(pool.portNames) + ", served at " + url + "/pools/" + pool.name + "/");
    LogKeptJobs(log, "pool " + pool.name, *spool, pool.owner);
  }
  if (!settings.queue) log.Line("no queue (--no-queue): a job for a busy printer is refused");

  std::thread serving([&] { server.Run(); });
  while (!InterruptScope::interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int signal = InterruptScope::signalNumber();
  log.Line(std::string("stopping (") + (signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT") + ")");
  server.Stop();
  serving.join();
  RemoveServerInfo(paths.infoFile);
  log.Line("stopped");
  return kExitOk;
}

// The same command again, with --foreground and the paths made absolute.
std::vector<std::string> ForegroundCommand(const CommonOptions& common, const ServeOptions& options,
                                           const ServeSettings& settings) {
  std::error_code ec;
  std::vector<std::string> args = {fs::read_symlink("/proc/self/exe", ec).string()};
  const auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) args.insert(args.end(), {name, value});
  };
  add("--library", common.library.empty() ? "" : fs::absolute(common.library).string());
  add("--device-tree", common.deviceTree.empty() ? "" : fs::absolute(common.deviceTree).string());
  add("--system-dir", common.systemDir.empty() ? "" : fs::absolute(common.systemDir).string());
  add("--host-dir", common.hostDir.empty() ? "" : fs::absolute(common.hostDir).string());
  add("--log", common.debugOutput.empty() ? "" : fs::absolute(common.debugOutput).string());
  args.insert(args.end(), {"serve", "--foreground", "--listen", options.listen, "--spool",
                           fs::absolute(settings.paths.spoolDir).string(), "--key-file",
                           fs::absolute(settings.paths.keyFile).string(), "--max-upload", options.maxUpload,
                           "--probe-seconds", std::to_string(options.probeSeconds), "--history-jobs",
                           std::to_string(options.historyJobs), "--history-size", options.historySize});
  if (options.noQueue) args.push_back("--no-queue");
  for (const std::string& pool : options.pools) args.insert(args.end(), {"--pool", pool});
  if (!options.simulate.empty()) args.insert(args.end(), {"--simulate", options.simulate});
  for (std::string& arg : EngineArguments(options)) args.push_back(std::move(arg));
  return args;
}

// What the server wrote into its log from `start` on.
std::string LogSince(const std::string& path, off_t start) {
  const PrivateFile log = OpenPrivateFile(path, PrivateOpen::ReadExisting, "the server's log");
  std::string text;
  char block[8192];
  while (log.fd) {
    const ssize_t n = pread(log.fd.get(), block, sizeof block, start + static_cast<off_t>(text.size()));
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  return text;
}

int ServeInBackground(const CommonOptions& common, const ServeOptions& options, const ServeSettings& settings,
                      Streams io) {
  const std::string& logPath = settings.paths.logFile;
  if (std::string folderError = MakePrivateDirs(settings.paths.stateDir); !folderError.empty()) {
    io.err << "jexprint: " << folderError << "\n";
    return kExitFailure;
  }
  // Never through a link or into a FIFO someone put there, never another
  // user's file: the server's output goes into a file of its own.
  PrivateFile log = OpenPrivateFile(logPath, PrivateOpen::AppendOrCreate, "the server's log");
  struct stat logInfo {};
  if (!log.fd || fstat(log.fd.get(), &logInfo) != 0) {
    io.err << "jexprint: " << (log.error.empty() ? "cannot write the log '" + logPath + "'" : log.error) << "\n";
    return kExitFailure;
  }
  const off_t logStart = logInfo.st_size;
  const int logFile = log.fd.get();
  std::vector<std::string> args = ForegroundCommand(common, options, settings);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The server gets a session of its own (no terminal), the log for its
  // output, and the signals as a new program has them.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, logFile, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, logFile, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  log.fd.reset();
  if (spawned != 0) {
    io.err << "jexprint: cannot start the server in the background: " << std::strerror(spawned) << "\n";
    return kExitFailure;
  }

  // It listens once it has written server.json with its own process id.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      const std::string text = LogSince(logPath, logStart);
      io.err << text;
      if (text.empty()) io.err << "jexprint: the print server did not start\n";
      return WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : kExitFailure;
    }
    std::string note;
    if (const auto info = ReadServerInfo(settings.paths.runtimeDir, settings.paths.systemServer, note);
        info && info->pid == pid) {
      io.out << info->url << "\n"
             << "The print server runs in the background (process " << pid << "); its log is " << logPath
             << ". Stop it with: kill " << pid << "\n";
      return kExitOk;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  io.err << "jexprint: the print server (process " << pid << ") did not begin to listen within 60 s; see " << logPath
         << "\n";
  return kExitFailure;
}

}  // namespace

int RunServe(const CommonOptions& common, const ServeOptions& options, Streams io) {
  ServeSettings settings;
  std::string error;
  const auto listen = ParseListenAddress(options.listen, error);
  if (!listen) {
    io.err << "jexprint: --listen " << options.listen << ": " << error << "\n";
    return kExitUsage;
  }
  settings.listen = *listen;
  const auto maxUpload = ParseByteSize(options.maxUpload);
  if (!maxUpload) {
    io.err << "jexprint: --max-upload " << options.maxUpload << ": give a size such as 1G, 200M or 1048576\n";
    return kExitUsage;
  }
  settings.limits.maxUploadBytes = *maxUpload;
  const auto historySize = ParseByteSize(options.historySize);
  if (!historySize) {
    io.err << "jexprint: --history-size " << options.historySize << ": give a size such as 2G, 500M or 1048576\n";
    return kExitUsage;
  }
  settings.history = {options.historyJobs, *historySize};
  settings.queue = !options.noQueue;
  for (const std::string& text : options.pools) {
    const auto pool = ParsePoolOption(text, error);
    if (!pool) {
      io.err << "jexprint: --pool " << text << ": " << error << "\n";
      return kExitUsage;
    }
    settings.pools.push_back(*pool);
  }
  if (!options.simulate.empty()) {
    const auto models = ParseModelList(options.simulate, error);
    if (!models) {
      io.err << "jexprint: --simulate " << options.simulate << ": " << error << "\n";
      return kExitUsage;
    }
    settings.simulate = *models;
  }
  ApplyEngineOptions(options.engine, settings.limits);
  settings.timings.idleProbe = std::chrono::seconds(options.probeSeconds);
  settings.timings.offlineProbe = std::chrono::seconds(std::min(options.probeSeconds, 3));
  settings.paths = PathsFor(options.spool.empty() ? DefaultSpoolDir() : options.spool, options.keyFile);
  if (!options.foreground) return ServeInBackground(common, options, settings, io);
  ServerLog log(io.err);
  return Serve(common, settings, io, log, [&](const std::string& url) {
    io.out << url << std::endl;
    EmitJson(io, {{"event", "listening"}, {"url", url}});
  });
}

}  // namespace jexprint
