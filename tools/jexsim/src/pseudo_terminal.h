#pragma once
// The master side of a new pseudo-terminal, in raw mode, non-blocking.
#include <string>

namespace jex::sim {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

class PseudoTerminal {
 public:
  // Opens the master, unlocks the slave and puts the line into raw mode (no
  // output processing, no canonical input, no echo, no signals), so that binary
  // packets pass unchanged. False with the reason in `error`.
  bool open(std::string* error);
  void close() { master_.reset(); }
  int master() const { return master_.get(); }
  const std::string& slavePath() const { return slavePath_; }

 private:
  UniqueFd master_;
  std::string slavePath_;
};

}  // namespace jex::sim
