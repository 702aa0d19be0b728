// Linux only, like the print server.
#ifndef _WIN32
#include "raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace jexprint::test {

// Opens a blocking IPv4 loopback connection, writes the caller's bytes unaltered and gathers
// whatever comes back into one string, which StatusOf and BodyOf then pick apart. The methods
// share fd_, where -1 means no connection: a failed connect or Close leaves that value, and
// Receive then returns an empty string at once.
RawConnection::RawConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
}

RawConnection::~RawConnection() { Close(); }

void RawConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawConnection::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, so the loop resumes at done. With MSG_NOSIGNAL a
    // closed peer gives an error here instead of a SIGPIPE that ends the test process.
    const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string RawConnection::Receive(int timeoutMs) {
  std::string answer;
  while (fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    // The timeout starts afresh for each chunk.
    if (poll(&p, 1, timeoutMs) <= 0) break;
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  return answer;
}

int StatusOf(const std::string& response) {
  if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12) return 0;
  // In "HTTP/1.1 404" the code begins at offset 9.
  return std::atoi(response.c_str() + 9);
}

std::string BodyOf(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  if (end == std::string::npos) return {};
  const std::string head = response.substr(0, end);
  const auto length = head.find("Content-Length: ");
  if (length == std::string::npos) return response.substr(end + 4);
  return response.substr(end + 4, std::strtoul(head.c_str() + length + 16, nullptr, 10));
}

}  // namespace jexprint::test
#endif  // _WIN32
