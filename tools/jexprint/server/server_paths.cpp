#include "server_paths.h"

#include <unistd.h>

#include <filesystem>

#include "host_system.h"
#include "peer_credentials.h"

namespace fs = std::filesystem;

namespace jexprint::server {

namespace {

constexpr char kSystemSpool[] = "/var/lib/jexserial/spool";
constexpr char kSystemRuntime[] = "/run/jexserial";

bool SystemServerUser() {
  const auto service = ServiceAccountUid();
  return geteuid() == 0 || (service && geteuid() == *service);
}

std::string UserSpoolDir() {
  if (geteuid() == 0) return kSystemSpool;
  if (const auto state = GetEnvVar("XDG_STATE_HOME"); state && !state->empty() && (*state)[0] == '/')
    return *state + "/jexserial/spool";
  const std::string home = GetEnvVar("HOME").value_or("");
  return (home.empty() ? std::string(".") : home) + "/.local/state/jexserial/spool";
}

}  // namespace

std::string DefaultSpoolDir() {
  if (const auto spool = GetEnvVar("JEX_SPOOL_DIR"); spool && !spool->empty()) return *spool;
  return UserSpoolDir();
}

std::string DefaultRuntimeDir() {
  if (const auto dir = GetEnvVar("JEX_RUNTIME_DIR"); dir && !dir->empty()) return *dir;
  if (SystemServerUser()) return kSystemRuntime;
  if (const auto runtime = GetEnvVar("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && (*runtime)[0] == '/')
    return *runtime + "/jexserial";
  // No session runtime folder (a login without systemd): a private folder
  // beside the state, which only this user can reach.
  return (fs::path(UserSpoolDir()).parent_path() / "run").string();
}

ServerPaths PathsFor(const std::string& spoolDir, const std::string& keyFile) {
  ServerPaths paths;
  paths.spoolDir = fs::path(spoolDir).lexically_normal().string();
  if (paths.spoolDir.size() > 1 && paths.spoolDir.back() == '/') paths.spoolDir.pop_back();
  const fs::path beside = fs::path(paths.spoolDir).parent_path();
  if (!keyFile.empty())
    paths.keyFile = keyFile;
  else if (const auto fromEnv = GetEnvVar("JEX_API_KEY_FILE"); fromEnv && !fromEnv->empty())
    paths.keyFile = *fromEnv;
  else
    paths.keyFile = (beside / "api-key").string();
  paths.infoFile = (beside / "server.json").string();
  paths.runtimeDir = DefaultRuntimeDir();
  paths.socketFile = paths.runtimeDir + "/serve.sock";
  return paths;
}

std::vector<ServerPaths> ClientCandidates() {
  if (const auto spool = GetEnvVar("JEX_SPOOL_DIR"); spool && !spool->empty()) return {PathsFor(*spool, "")};
  std::vector<ServerPaths> candidates = {PathsFor(UserSpoolDir(), "")};
  if (UserSpoolDir() != kSystemSpool) candidates.push_back(PathsFor(kSystemSpool, ""));
  return candidates;
}

}  // namespace jexprint::server
