#pragma once
// A pseudo-terminal pair for tests of code that drives a serial port: the
// library opens the slave side by its path, the test plays the printer on the
// master side. POSIX only.
#include <string>
#include <string_view>

namespace jex::test {

class PtyPair {
 public:
  // Opens a fresh pair. With `holdSlave` the pair keeps a descriptor of the
  // slave open for its whole life, so that the master never reads EIO between
  // two opens of the port and tests can inspect the slave's termios through
  // slaveFd(). The slave keeps the kernel's default (cooked) settings.
  explicit PtyPair(bool holdSlave = true);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int masterFd() const { return master_; }
  // -1 without holdSlave.
  int slaveFd() const { return slave_; }
  // "/dev/pts/N"
  const std::string& slavePath() const { return slavePath_; }
  // "pts/N": the port name whose device path is slavePath().
  std::string portName() const;

  // Closes the master: the printer is unplugged, the slave sees a hang-up.
  void CloseMaster();

  // Writes all of `bytes` to the master (the printer sends them).
  void WriteMaster(std::string_view bytes) const;
  // Reads from the master until `count` bytes have come or `timeoutMs` has
  // passed without completing them; answers what came.
  std::string ReadMaster(size_t count, int timeoutMs) const;
  // Everything that arrives until no byte has come for `quietMs`.
  std::string DrainMaster(int quietMs) const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace jex::test
