/*
 * Talks to a terminal device over one non-blocking descriptor, so waiting happens in poll and not
 * inside read or write. Writing, reading a number of lines and waiting for a hang-up each fix a
 * deadline on the steady clock at the start and give poll what is left of it, so many short
 * transfers cannot stretch the limit. Reading until quiet instead starts a new wait after each
 * chunk. An exchange is a full write followed by a line-counted read.
 */
#include "pty_host.h"

#if defined(JEX_HAVE_SIM)
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace jex::test {

namespace {
using Clock = std::chrono::steady_clock;

// Clamps at zero because a negative timeout makes poll wait without limit; with zero, a passed
// deadline still gets one immediate check.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

PtyHost::PtyHost(const std::string& devicePath) {
  // O_NOCTTY keeps the device from becoming the test process's controlling terminal, and O_CLOEXEC
  // keeps spawned programs from holding it open after close().
  fd_ = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return;
  termios tio{};
  ::tcgetattr(fd_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd_, TCSANOW, &tio);
}

PtyHost::~PtyHost() { close(); }

void PtyHost::close() {
  if (fd_ >= 0) ::close(fd_);
  // The reset lets the destructor run after an explicit close() without closing a descriptor
  // number that may since belong to something else.
  fd_ = -1;
}

bool PtyHost::write(const std::vector<uint8_t>& bytes) {
  std::size_t done = 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // A full terminal buffer (EAGAIN) or a signal leads to the poll below and another try; the
    // five seconds cover the whole call, not each piece.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd out{fd_, POLLOUT, 0};
    if (::poll(&out, 1, remainingMs(deadline)) <= 0) return false;
  }
  return true;
}

bool PtyHost::write(const std::string& bytes) { return write(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

std::string PtyHost::readLines(std::size_t lines, std::chrono::milliseconds timeout) {
  std::string got;
  std::size_t seen = 0;
  const Clock::time_point deadline = Clock::now() + timeout;
  while (seen < lines) {
    pollfd in{fd_, POLLIN, 0};
    if (::poll(&in, 1, remainingMs(deadline)) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    // The count can pass `lines` when one read brings more; the extra bytes are returned too and
    // are gone for the next call.
    for (ssize_t i = 0; i < n; ++i) seen += buffer[i] == '\n';
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string PtyHost::readQuiet(std::chrono::milliseconds quiet) {
  std::string got;
  for (;;) {
    pollfd in{fd_, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(quiet.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string PtyHost::exchange(const std::string& command, std::size_t lines) {
  if (!write(command)) return "<write failed>";
  return readLines(lines);
}

bool PtyHost::waitHangUp(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd in{fd_, POLLIN, 0};
    const int ready = ::poll(&in, 1, remainingMs(deadline));
    if (ready < 0) return false;
    if (ready == 0) continue;
    // A hang-up shows either in the poll flags or as end of file or EIO from the read; ordinary
    // input that arrives before it is read and dropped.
    if (in.revents & (POLLHUP | POLLERR)) return true;
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno == EIO)) return true;
  }
  return false;
}

std::vector<uint8_t> Packet(uint32_t index, const std::string& payload, const std::string& trailer) {
  std::vector<uint8_t> packet;
  const auto put = [&packet](uint32_t value) {
    // The highest byte goes first: 9000 is 0x2328 and becomes 00 00 23 28.
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<uint8_t>(value >> shift));
  };
  put(index);
  put(static_cast<uint32_t>(payload.size()));
  packet.insert(packet.end(), payload.begin(), payload.end());
  packet.insert(packet.end(), trailer.begin(), trailer.end());
  return packet;
}

std::vector<std::vector<uint8_t>> Packets(const std::string& job, uint32_t packetSize) {
  std::vector<std::vector<uint8_t>> packets;
  std::size_t offset = 0;
  for (uint32_t index = 0;; ++index) {
    const std::string payload = job.substr(offset, packetSize);
    offset += payload.size();
    packets.push_back(Packet(index, payload));
    // A payload shorter than the packet size ends the job, so 8192 bytes at size 8192 give a full
    // packet and then an empty one. `packetSize` must be above zero, or this test never holds.
    if (payload.size() < packetSize) break;
  }
  return packets;
}

std::string UploadCommand(std::size_t size) { return "JEXv3/upload=3D_Builder.3w," + std::to_string(size); }

std::string PlainJob(const std::string& gcode) {
  return "; filename = jex.3w\r\n; machine = TamberM1\n; total_layers = 2\r\n; total_filament = 1.25\r\n"
         "; extruder = 1\r\n" +
         gcode;
}

}  // namespace jex::test
#endif
