#include "server_paths.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "host_system.h"
#include "peer_credentials.h"

namespace fs = std::filesystem;

namespace jexprint::server {

namespace {

constexpr char kSystemState[] = "/var/lib/jexserial";
constexpr char kSystemRuntime[] = "/run/jexserial";

bool SystemServerUser() {
  const auto service = ServiceAccountUid();
  return geteuid() == 0 || (service && geteuid() == *service);
}

std::optional<std::string> Absolute(const char* name) {
  const auto value = GetEnvVar(name);
  if (value && !value->empty() && (*value)[0] == '/') return value;
  return std::nullopt;
}

std::optional<std::string> Given(const char* name) {
  const auto value = GetEnvVar(name);
  if (value && !value->empty()) return value;
  return std::nullopt;
}

ServerPaths RuntimePaths(const std::string& runtimeDir) {
  ServerPaths paths;
  paths.runtimeDir = fs::path(runtimeDir).lexically_normal().string();
  if (paths.runtimeDir.size() > 1 && paths.runtimeDir.back() == '/') paths.runtimeDir.pop_back();
  paths.socketFile = paths.runtimeDir + "/serve.sock";
  paths.infoFile = paths.runtimeDir + "/server.json";
  paths.systemServer = paths.runtimeDir == kSystemRuntime;
  return paths;
}

}  // namespace

std::string DefaultStateDir() {
  if (const auto dir = Given("JEX_STATE_DIR")) return *dir;
  if (SystemServerUser()) return kSystemState;
  if (const auto state = Absolute("XDG_STATE_HOME")) return *state + "/jexserial";
  const std::string home = GetEnvVar("HOME").value_or("");
  return (home.empty() ? std::string(".") : home) + "/.local/state/jexserial";
}

std::string DefaultSpoolDir() {
  if (const auto spool = Given("JEX_SPOOL_DIR")) return *spool;
  return DefaultStateDir() + "/spool";
}

std::string SystemRuntimeDir() { return kSystemRuntime; }

std::string DefaultRuntimeDir() {
  if (const auto dir = Given("JEX_RUNTIME_DIR")) return *dir;
  if (SystemServerUser()) return kSystemRuntime;
  if (const auto runtime = Absolute("XDG_RUNTIME_DIR")) return *runtime + "/jexserial";
  // No session runtime folder (a login without systemd): a private folder in
  // the state folder, which only this user can reach.
  return DefaultStateDir() + "/run";
}

ServerPaths PathsFor(const std::string& spoolDir, const std::string& keyFile) {
  ServerPaths paths = RuntimePaths(DefaultRuntimeDir());
  paths.stateDir = DefaultStateDir();
  paths.spoolDir = fs::path(spoolDir).lexically_normal().string();
  if (paths.spoolDir.size() > 1 && paths.spoolDir.back() == '/') paths.spoolDir.pop_back();
  if (!keyFile.empty())
    paths.keyFile = keyFile;
  else if (const auto fromEnv = Given("JEX_API_KEY_FILE"))
    paths.keyFile = *fromEnv;
  else
    paths.keyFile = paths.stateDir + "/api-key";
  paths.logFile = paths.stateDir + "/server.log";
  return paths;
}

std::vector<ServerPaths> ClientCandidates() {
  if (const auto dir = Given("JEX_RUNTIME_DIR")) return {RuntimePaths(*dir)};
  std::vector<ServerPaths> candidates = {RuntimePaths(DefaultRuntimeDir())};
  if (!candidates[0].systemServer) candidates.push_back(RuntimePaths(kSystemRuntime));
  return candidates;
}

}  // namespace jexprint::server
