#pragma once
// `jexprint serve`: the print server's command line.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

namespace jexprint {

struct ServeOptions {
  bool foreground = false;
  std::string listen = "127.0.0.1:7130";
  std::string spool;    // empty: the default for this user
  std::string keyFile;  // empty: "api-key" in the state folder
  std::string maxUpload = "1G";
  int probeSeconds = 10;  // how often a free printer is looked at
  bool noQueue = false;   // a job for a busy printer is refused (409), as OctoPrint does
  std::vector<std::string> pools;  // "NAME=PORT,PORT..."; none: one pool per model of two or more printers
  std::size_t historyJobs = 100;   // ended jobs kept, to be printed again
  std::string historySize = "2G";  // and the bytes of them
  std::string simulate;   // "plain,encoding": virtual printers instead of the registered ones
  // The network side's limits, for tests and benchmarks; hidden from --help.
  // 0 keeps the server's default.
  struct Engine {
    std::size_t maxConnections = 0;
    std::size_t maxConnectionsPerAddress = 0;
    int headSeconds = 0;
    int bodySeconds = 0;
    int keepAliveSeconds = 0;
    int refusalBurstSeconds = 0;
    std::size_t maxPushSockets = 0;
    int pushAuthSeconds = 0;
  } engine;
};

// The hidden engine options that are set, as arguments again (for the server
// that `serve` starts in the background).
std::vector<std::string> EngineArguments(const ServeOptions& options);

// Adds the `serve` subcommand to the command line.
CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options);
// Runs the server (Linux; elsewhere it says it is not available).
int RunServe(const CommonOptions& common, const ServeOptions& options, Streams io);
// "1048576", "512K", "100M", "1G" (powers of 1024); nullopt for anything else.
std::optional<uint64_t> ParseByteSize(std::string_view text);

}  // namespace jexprint
