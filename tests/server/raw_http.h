#pragma once
// HTTP the way no well-behaved client sends it: raw bytes on a socket, for
// the tests of malformed and cut-off requests.
#include <string>

namespace jexprint::test {

class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // What the server sends until it closes the connection or `timeoutMs`
  // passes without a byte.
  std::string Receive(int timeoutMs);
  void Close();

 private:
  int fd_ = -1;
};

// The status code of the first response in what a server sent, 0 when
// there is none.
int StatusOf(const std::string& response);
// The body of the first response (its Content-Length bytes).
std::string BodyOf(const std::string& response);

}  // namespace jexprint::test
