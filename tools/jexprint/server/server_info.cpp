/*
 * Writes, reads and removes the small JSON file in which a server records its network address and
 * process id. Reading goes through an opened folder and checks the opened file before its content
 * is used. Removal compares the recorded pid with the calling process, so a server deletes just
 * its own record.
 */
#include "server_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "client_trust.h"
#include "owned_fd.h"
#include "private_files.h"

namespace jexprint::server {

namespace {

constexpr char kInfoName[] = "server.json";
// Far more than an info takes; a larger file is not one.
constexpr size_t kMaxInfoBytes = 64 * 1024;

// The loop goes on at exactly 65536 bytes to see whether more follows: end of file then accepts
// the text, while one further byte makes 65537 and refuses it. Broken JSON does not throw; it
// gives a value that is not an object and is refused too.
std::optional<nlohmann::json> ReadJson(int fd) {
  std::string text;
  char block[4096];
  while (text.size() <= kMaxInfoBytes) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  if (text.size() > kMaxInfoBytes) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

bool WriteServerInfo(const std::string& path, const ServerInfo& info, std::string& error) {
  // The reader needs both fields: ReadServerInfoAt rejects an info with an empty url or a pid that
  // is not positive.
  const nlohmann::json text = {{"url", info.url}, {"pid", info.pid}};
  // The folder decides who may read it; it holds no secret.
  return WriteFileAtomically(path, text.dump(2) + "\n", 0644, error);
}

std::optional<ServerInfo> ReadServerInfoAt(int folderFd, const std::string& folderPath, const std::string& name,
                                           bool systemServer, std::string& note) {
  const std::string path = folderPath + "/" + name;
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO without a writer from
  // blocking the command. Such a FIFO does open, and the check for a regular file below deals with
  // it.
  OwnedFd fd(openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (!fd) {
    // A link or a FIFO in its place: say so; a missing file says nothing.
    if (errno != ENOENT && fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      note = UntrustedFileReason(info, path, S_IFREG, systemServer);
    return std::nullopt;
  }
  // Examines the opened descriptor, not the name, so the file that was checked is the one read
  // even if the name is replaced meanwhile.
  if (fstat(fd.get(), &info) != 0) return std::nullopt;
  note = UntrustedFileReason(info, path, S_IFREG, systemServer);
  if (!note.empty()) return std::nullopt;
  const auto text = ReadJson(fd.get());
  if (!text) return std::nullopt;
  ServerInfo result;
  const auto url = text->find("url");
  const auto pid = text->find("pid");
  // The types are tested before the conversion because get would throw on a mismatch; a field of
  // the wrong type is treated like a missing one.
  if (url != text->end() && url->is_string()) result.url = url->get<std::string>();
  if (pid != text->end() && pid->is_number_integer()) result.pid = pid->get<long>();
  if (result.url.empty() || result.pid <= 0) return std::nullopt;
  return result;
}

// For callers that have no opened folder yet; when the folder is refused, its reason becomes the
// note.
std::optional<ServerInfo> ReadServerInfo(const std::string& runtimeDir, bool systemServer, std::string& note) {
  const TrustedFolder folder = OpenTrustedFolder(runtimeDir, systemServer);
  if (!folder.fd) {
    note = folder.note;
    return std::nullopt;
  }
  return ReadServerInfoAt(folder.fd.get(), folder.path, kInfoName, systemServer, note);
}

void RemoveServerInfo(const std::string& path) {
  OwnedFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return;
  struct stat info {};
  // Just a regular file owned by the effective user is considered.
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) return;
  const auto text = ReadJson(fd.get());
  if (!text) return;
  // If a newer server with pid 4200 has already replaced the info, the old one with pid 4100 finds
  // a different number and leaves the file in place.
  const auto pid = text->find("pid");
  if (pid != text->end() && pid->is_number_integer() && pid->get<long>() == static_cast<long>(getpid()))
    unlink(path.c_str());
}

}  // namespace jexprint::server
