/*
 * Creates a pseudo-terminal pair and keeps its master descriptor and the path of its slave. The
 * opening steps work on a local UniqueFd, which moves into the object once the last of them has
 * succeeded. A failure on the way therefore closes the new descriptor and leaves the object as it
 * was.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jex::sim {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// Reads errno, so it must run right after the failed call, before another one can change it.
bool fail(std::string* error, const char* what) {
  if (error) *error = std::string(what) + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool PseudoTerminal::open(std::string* error) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return fail(error, "posix_openpt");
  if (::grantpt(master.get()) != 0) return fail(error, "grantpt");
  if (::unlockpt(master.get()) != 0) return fail(error, "unlockpt");
  char name[128] = {};
  if (::ptsname_r(master.get(), name, sizeof name) != 0) return fail(error, "ptsname_r");

  // Terminal settings made on the master apply to the slave's line.
  termios tio{};
  if (::tcgetattr(master.get(), &tio) != 0) return fail(error, "tcgetattr");
  ::cfmakeraw(&tio);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  ::cfsetspeed(&tio, B115200);
  if (::tcsetattr(master.get(), TCSANOW, &tio) != 0) return fail(error, "tcsetattr");

  // The old flags are fetched first because F_SETFL replaces the whole set.
  const int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(error, "fcntl");

  master_ = std::move(master);
  slavePath_ = name;
  return true;
}

}  // namespace jex::sim
