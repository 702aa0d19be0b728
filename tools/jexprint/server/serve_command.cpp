// `jexprint serve`: checks the settings, opens the spool and the key, loads
// the library, binds the address, says where it listens (the first line on
// standard output), and serves until SIGINT or SIGTERM. Without --foreground
// it first goes to the background and logs to server.log beside the spool.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "api_key.h"
#include "hresult_text.h"
#include "listen_address.h"
#include "print_server.h"
#include "private_files.h"
#include "printer_open.h"
#include "printer_registry.h"
#include "progress_text.h"
#include "serve_options.h"
#include "server_info.h"
#include "server_log.h"
#include "server_paths.h"
#include "settings_paths.h"
#include "spool.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

using namespace server;

struct ServeSettings {
  ListenAddress listen;
  ServerPaths paths;
  ServerLimits limits;
  WorkerTimings timings;
};

// Everything after the settings are checked; `ready` gets the URL once the
// server listens. The exit code.
int Serve(const CommonOptions& common, const ServeSettings& settings, Streams io, ServerLog& log,
          const std::function<void(const std::string&)>& ready) {
  const ServerPaths& paths = settings.paths;
  if (const auto other = ReadLiveServerInfo(paths.infoFile)) {
    io.err << "jexprint: a print server (process " << other->pid << ") already serves the spool " << paths.spoolDir
           << " at " << other->url << "\n";
    return kExitBusy;
  }
  std::string error;
  auto spool = Spool::Open(paths.spoolDir, error);
  if (!spool) {
    io.err << "jexprint: the spool: " << error << "\n";
    return kExitFailure;
  }
  const ApiKeyFile key = LoadOrCreateApiKey(paths.keyFile);
  if (!key.error.empty()) {
    io.err << "jexprint: " << key.error << "\n";
    return kExitFailure;
  }
  auto library = LoadLibraryFor(common, io);
  if (!library) return kExitLibrary;
  auto printers = FindServedPrinters(ResolveSettingsPaths(), error);
  if (!error.empty()) {
    io.err << "jexprint: " << error << "\n";
    return kExitNoPrinter;
  }
  const auto served = printers;

  // The signals are taken by this thread alone, with sigwait; every thread
  // started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  PrintServer server(library->api(), std::move(printers), *spool, key.key, settings.limits, settings.timings, log);
  if (std::string bindError = server.Bind(settings.listen); !bindError.empty()) {
    io.err << "jexprint: " << bindError << "\n";
    return kExitFailure;
  }
  const std::string url = UrlFor(settings.listen.host, server.port());
  // Written before the URL is told, so that a client that has seen the URL
  // finds the server too.
  const ServerInfo info{UrlFor(LocalHostFor(settings.listen.host), server.port()), static_cast<long>(getpid()),
                        fs::absolute(paths.keyFile).string()};
  if (!WriteServerInfo(paths.infoFile, info, error)) log.Line("the command line will not find this server: " + error);
  ready(url);
  log.Line("listening on " + url + "; spool " + paths.spoolDir + "; API key in " + paths.keyFile +
           (key.created ? " (new)" : ""));
  if (!key.warning.empty()) log.Line("warning: " + key.warning);
  for (const auto& note : spool->recoveryNotes()) log.Line("spool: " + note);
  if (served.empty()) log.Line("no printer is registered in the device tree ('jexprint setup' registers one)");
  for (const auto& printer : served) {
    log.Line("printer " + printer.id + ": port " + printer.portName + ", " + printer.model + ", served at " + url +
             "/printers/" + printer.id + "/");
    for (const auto& job : spool->Jobs(printer.id))
      log.Line("printer " + printer.id + ": kept job '" + job.name + "' (" + FormatBytes(job.size) + ", " +
               (job.state == SpoolState::Started ? "interrupted" : "not started") + "); it is not sent on its own");
  }

  std::thread serving([&] { server.Run(); });
  int signal = 0;
  sigwait(&stopSignals, &signal);
  log.Line(std::string("stopping (") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") + ")");
  server.Stop();
  serving.join();
  RemoveServerInfo(paths.infoFile);
  log.Line("stopped");
  return kExitOk;
}

int ServeInBackground(const CommonOptions& common, const ServeSettings& settings, Streams io) {
  int channel[2];
  if (pipe(channel) != 0) {
    io.err << "jexprint: cannot go to the background: no pipe\n";
    return kExitFailure;
  }
  const pid_t first = fork();
  if (first < 0) {
    io.err << "jexprint: cannot go to the background: fork failed\n";
    return kExitFailure;
  }
  if (first > 0) {
    close(channel[1]);
    waitpid(first, nullptr, 0);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    if (answer.rfind("OK ", 0) == 0) {
      std::istringstream words(answer.substr(3));
      std::string pid, url;
      words >> pid >> url;
      io.out << url << "\n"
             << "The print server runs in the background (process " << pid << "); its log is "
             << (fs::path(settings.paths.spoolDir).parent_path() / "server.log").string()
             << ". Stop it with: kill " << pid << "\n";
      return kExitOk;
    }
    io.err << (answer.empty() ? "jexprint: the print server did not start\n" : answer.substr(answer.find(' ') + 1));
    return kExitFailure;
  }
  // The first child leaves a new session; the second, which serves, can
  // never take a terminal again.
  close(channel[0]);
  setsid();
  if (fork() != 0) _exit(0);
  const fs::path stateDir = fs::path(settings.paths.spoolDir).parent_path();
  const std::string logPath = (stateDir / "server.log").string();
  const std::string folderError = MakePrivateDirs(stateDir.string());
  const int devNull = open("/dev/null", O_RDWR);
  const int logFile = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Nothing of the terminal (or of the caller's pipe) stays open here.
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    dup2(logFile >= 0 ? logFile : devNull, STDOUT_FILENO);
    dup2(logFile >= 0 ? logFile : devNull, STDERR_FILENO);
  }
  if (logFile < 0) {
    const std::string line = "ERR jexprint: cannot write the log '" + logPath + "'" +
                             (folderError.empty() ? "" : ": " + folderError) + "\n";
    [[maybe_unused]] const ssize_t n = write(channel[1], line.data(), line.size());
    _exit(kExitFailure);
  }
  std::ostringstream errors;
  ServerLog log(std::cerr);
  bool told = false;
  const int code = Serve(common, settings, Streams{std::cout, errors, false}, log, [&](const std::string& url) {
    const std::string line = "OK " + std::to_string(getpid()) + " " + url + "\n";
    [[maybe_unused]] const ssize_t n = write(channel[1], line.data(), line.size());
    close(channel[1]);
    told = true;
  });
  if (!told) {
    const std::string line = "ERR " + errors.str();
    [[maybe_unused]] const ssize_t n = write(channel[1], line.data(), line.size());
    close(channel[1]);
  }
  std::cerr << errors.str();
  _exit(code);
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
  settings.timings.idleProbe = std::chrono::seconds(options.probeSeconds);
  settings.timings.offlineProbe = std::chrono::seconds(std::min(options.probeSeconds, 3));
  settings.paths = PathsFor(options.spool.empty() ? DefaultSpoolDir() : options.spool, options.keyFile);
  if (!options.foreground) return ServeInBackground(common, settings, io);
  ServerLog log(io.err);
  return Serve(common, settings, io, log, [&](const std::string& url) { io.out << url << std::endl; });
}

}  // namespace jexprint
