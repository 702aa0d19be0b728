// Linux only, like the print server.
#ifndef _WIN32
#include "raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace jexprint::test {

// Failure is not thrown: fd_ ends up as -1, and connected() reports it.
RawConnection::RawConnection(int port, const std::string& source) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (!source.empty()) {
    // The port stays 0, so the system picks a free one. Binding must come before connect, which
    // would otherwise choose the source address itself.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      Close();
      return;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
}

RawConnection::~RawConnection() { Close(); }

void RawConnection::Close() {
  if (fd_ >= 0) close(fd_);
  // Resetting makes a second call harmless, such as the destructor's after an explicit Close.
  fd_ = -1;
}

bool RawConnection::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the test program.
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
    // The timeout starts afresh for each chunk, so the whole call can last longer.
    if (poll(&p, 1, timeoutMs) <= 0) break;
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  return answer;
}

bool RawConnection::ClosedWithin(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (fd_ >= 0) {
    // Here the limit covers the whole call: with 1000 ms, bytes arriving after 400 leave 600.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    if (recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
  }
  return true;
}

bool RawConnection::ClosedByServer() {
  if (fd_ < 0) return true;
  char byte;
  // Peeking leaves the byte for a later Receive. Unread data counts as still open, even if a close
  // follows it.
  const ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

int StatusOf(const std::string& response) {
  if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12) return 0;
  // In "HTTP/1.1 404 Not Found" the code starts at 9, and atoi stops at the space.
  return std::atoi(response.c_str() + 9);
}

std::string BodyOf(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  if (end == std::string::npos) return {};
  const std::string head = response.substr(0, end);
  const auto length = head.find("Content-Length: ");
  if (length == std::string::npos) return response.substr(end + 4);
  // 16 is the length of "Content-Length: ". A body cut short is returned as far as it goes.
  return response.substr(end + 4, std::strtoul(head.c_str() + length + 16, nullptr, 10));
}

std::vector<std::string> ResponsesIn(const std::string& sent) {
  std::vector<std::string> responses;
  size_t at = 0;
  while (at < sent.size()) {
    const auto end = sent.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    const std::string head = sent.substr(at, end - at);
    const auto length = head.find("Content-Length: ");
    // Unlike in BodyOf, no length means an empty body, so the next response starts right after the
    // head.
    const size_t size = length == std::string::npos ? 0 : std::strtoul(head.c_str() + length + 16, nullptr, 10);
    if (end + 4 + size > sent.size()) break;
    responses.push_back(sent.substr(at, end + 4 + size - at));
    // With the blank line found at 40 and a length of 5, the next response starts at 49.
    at = end + 4 + size;
  }
  return responses;
}

}  // namespace jexprint::test
#endif  // _WIN32
