#pragma once
// HTTP the way no well-behaved client sends it: raw bytes on a socket, for
// the tests of malformed and cut-off requests.
#include <string>
#include <vector>

namespace jexprint::test {

class RawConnection {
 public:
  // To 127.0.0.1; from `source` (another loopback address, 127.0.0.2) when
  // given, so that a test can be several clients.
  explicit RawConnection(int port, const std::string& source = "");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // What the server sends until it closes the connection or `timeoutMs`
  // passes without a byte.
  std::string Receive(int timeoutMs);
  // Whether the server closes the connection (what it sends meanwhile is
  // dropped) before `timeoutMs` pass.
  bool ClosedWithin(int timeoutMs);
  // Whether the server has closed it by now, without waiting.
  bool ClosedByServer();
  void Close();

 private:
  int fd_ = -1;
};

// The status code of the first response in what a server sent, 0 when
// there is none.
int StatusOf(const std::string& response);
// The body of the first response (its Content-Length bytes).
std::string BodyOf(const std::string& response);
// The responses in what a server sent one after the other, each whole (head
// and its Content-Length bytes); an incomplete last one is left out.
std::vector<std::string> ResponsesIn(const std::string& sent);

}  // namespace jexprint::test
