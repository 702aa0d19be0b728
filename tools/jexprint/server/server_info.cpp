/*
 * Publishes, reads and withdraws the small JSON record by which clients on this machine find a
 * running server. A record counts only while a process with its pid exists, so one left by a crash
 * is normally ignored.
 */
#include "server_info.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <nlohmann/json.hpp>

#include "private_files.h"

namespace jexprint::server {

bool WriteServerInfo(const std::string& path, const ServerInfo& info, std::string& error) {
  const nlohmann::json text = {{"url", info.url}, {"pid", info.pid}, {"keyFile", info.keyFile}};
  // Clients of other users read it too; it holds no secret.
  return WriteFileAtomically(path, text.dump(2) + "\n", 0644, error);
}

std::optional<ServerInfo> ReadLiveServerInfo(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const auto text = nlohmann::json::parse(in, nullptr, false);
  if (!text.is_object()) return std::nullopt;
  ServerInfo info;
  info.url = text.value("url", "");
  info.pid = text.value("pid", 0L);
  info.keyFile = text.value("keyFile", "");
  // A pid of 0 or below would make kill address process groups instead of one process.
  if (info.url.empty() || info.pid <= 0) return std::nullopt;
  // EPERM: the process runs under another user (the service's).
  if (kill(static_cast<pid_t>(info.pid), 0) != 0 && errno != EPERM) return std::nullopt;
  return info;
}

void RemoveServerInfo(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  const auto text = nlohmann::json::parse(in, nullptr, false);
  // Another server may have written its own record here since; the pid check leaves that one in
  // place.
  if (text.is_object() && text.value("pid", 0L) == static_cast<long>(getpid())) unlink(path.c_str());
}

}  // namespace jexprint::server
