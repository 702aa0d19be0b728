/*
 * Opens a pseudo-terminal and plays the printer's end of it. The constructor sets the master
 * non-blocking, so the write and read methods wait in poll and retry when the terminal is not
 * ready. The descriptors belong to the object and are closed in the destructor, or earlier for the
 * master through CloseMaster.
 */
#include "support/pty_pair.h"

// Pseudo-terminals exist on POSIX systems only; the Windows test build has none.
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace jex::test {

PtyPair::PtyPair(bool holdSlave) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw std::runtime_error("posix_openpt failed");
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    // The destructor does not run when a constructor throws, so what is open must be closed here.
    close(master_);
    throw std::runtime_error("cannot set up the pseudo-terminal");
  }
  slavePath_ = name;
  int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  if (holdSlave) {
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) {
      close(master_);
      throw std::runtime_error("cannot open the pseudo-terminal's slave");
    }
  }
}

PtyPair::~PtyPair() {
  if (slave_ >= 0) close(slave_);
  CloseMaster();
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) close(master_);
  // The -1 makes a second call harmless, such as the destructor's after a test has unplugged the
  // printer.
  master_ = -1;
}

// Drops the five characters of "/dev/": "/dev/pts/3" becomes "pts/3".
std::string PtyPair::portName() const { return slavePath_.substr(5); }

void PtyPair::WriteMaster(std::string_view bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The terminal's buffer is full. The wait is repeated without an overall limit, so a large
    // write needs a reader on the slave side.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    throw std::runtime_error("write to the pseudo-terminal failed");
  }
}

std::string PtyPair::ReadMaster(size_t count, int timeoutMs) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string got;
  char buffer[4096];
  while (got.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Only a negative remainder ends the loop, so a timeout of 0 still polls once and picks up
    // bytes already waiting.
    if (left < 0) break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    // Never asks for more than is missing, so later bytes stay in the terminal for the next read.
    ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  return got;
}

std::string PtyPair::DrainMaster(int quietMs) const {
  std::string got;
  char buffer[4096];
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    // The quiet time starts anew with each poll, so a steady sender keeps this going longer than
    // quietMs.
    if (poll(&p, 1, quietMs) <= 0) break;
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  return got;
}

}  // namespace jex::test

#endif  // !_WIN32
