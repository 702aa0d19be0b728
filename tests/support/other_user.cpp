/*
 * Runs work under a second account from a root test process. Find checks the preconditions and
 * yields the ids that the other methods use. Run starts a shell script through setpriv, while
 * Listen forks a child that drops to those ids and accepts connections. The child reports over a
 * pipe, first its port number and then one byte per connection, which Connections adds up later.
 */
#include "support/other_user.h"

#if defined(JEX_HAVE_SIM)
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace jex::test {

namespace {

constexpr char kSetpriv[] = "/usr/bin/setpriv";

}  // namespace

std::optional<OtherUser> OtherUser::Find(std::string* reason) {
  if (geteuid() != 0) {
    *reason = "the tests do not run as root";
    return std::nullopt;
  }
  if (access(kSetpriv, X_OK) != 0) {
    *reason = "setpriv is not installed";
    return std::nullopt;
  }
  const passwd* entry = getpwnam("nobody");
  if (!entry || entry->pw_uid == 0) {
    *reason = "there is no user nobody";
    return std::nullopt;
  }
  return OtherUser(entry->pw_uid, entry->pw_gid);
}

int OtherUser::Run(const std::string& script, const std::string& argument) const {
  const std::string reuid = "--reuid=" + std::to_string(uid_);
  const std::string regid = "--regid=" + std::to_string(gid_);
  // The "sh" after the script becomes $0, so that the argument lands in $1 and needs no quoting.
  std::vector<std::string> args = {kSetpriv, reuid, regid, "--clear-groups", "--", "/bin/sh", "-c", script, "sh",
                                   argument};
  std::vector<char*> argv;
  // The pointers refer into the strings of args, so args must not change until the spawn is done.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, kSetpriv, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A script ended by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool OtherUser::GiveFolder(const std::string& parent, const std::string& folder) const {
  struct stat st{};
  // Adds only the search bits to the parent's mode: 0700 becomes 0711, so the user can pass
  // through without listing it.
  if (stat(parent.c_str(), &st) != 0 || chmod(parent.c_str(), (st.st_mode & 07777) | 0111) != 0) return false;
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  return chown(folder.c_str(), uid_, gid_) == 0 && chmod(folder.c_str(), 0755) == 0;
}

OtherUser::Listener::~Listener() {
  // The guard matters, since kill with -1 would signal every process it may reach. The child loops
  // without end, so it is killed first and then reaped.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reports_ >= 0) close(reports_);
}

// Each byte in the pipe stands for one connection. The pipe is non-blocking, so the loop stops
// once it is drained and the running total is returned.
int OtherUser::Listener::Connections() {
  char seen[64];
  ssize_t n;
  while ((n = read(reports_, seen, sizeof seen)) > 0) connections_ += static_cast<int>(n);
  return connections_;
}

std::unique_ptr<OtherUser::Listener> OtherUser::Listen(const std::string& socketPath) const {
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  // Leaves room for the terminating NUL, which the copy below includes.
  if (socketPath.size() >= sizeof local.sun_path) return nullptr;
  std::memcpy(local.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  const pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    // Only system calls from here on: the test process has threads.
    close(fds[0]);
    // Groups go first and the user id last, because giving up root's user id takes away the right
    // to change the others.
    if (setgroups(0, nullptr) != 0 || setresgid(gid_, gid_, gid_) != 0 || setresuid(uid_, uid_, uid_) != 0) _exit(1);
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the kernel pick a free port, which getsockname then writes back into
    // address.
    if (tcp < 0 || bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(tcp, 64) != 0 ||
        getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      _exit(1);
    int unixSocket = -1;
    if (!socketPath.empty()) {
      unixSocket = socket(AF_UNIX, SOCK_STREAM, 0);
      if (unixSocket < 0 || bind(unixSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
          listen(unixSocket, 64) != 0)
        _exit(1);
    }
    const uint16_t port = ntohs(address.sin_port);
    // Sent only once both sockets listen, so a parent that has the port can connect at once.
    if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    pollfd waits[2] = {{tcp, POLLIN, 0}, {unixSocket, POLLIN, 0}};
    while (true) {
      if (poll(waits, unixSocket >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) _exit(1);
      for (const pollfd& wait : waits) {
        if (wait.fd < 0 || !(wait.revents & POLLIN)) continue;
        const int connection = accept(wait.fd, nullptr, nullptr);
        if (connection < 0) continue;
        // Whatever a client sends is read and dropped; the test only counts.
        if (write(fds[1], "c", 1) != 1) _exit(1);
        close(connection);
      }
    }
  }
  // With the parent's write end closed, a child that exits early gives end of file below instead
  // of a read that blocks forever.
  close(fds[1]);
  std::unique_ptr<Listener> listener(new Listener());
  // Set before the read, so that the early return lets the destructor kill and reap the child.
  listener->pid_ = pid;
  listener->reports_ = fds[0];
  uint16_t port = 0;
  if (read(fds[0], &port, sizeof port) != sizeof port) return nullptr;
  listener->port_ = port;
  // Switched only now: the read of the port had to wait for the child, but Connections must not.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return listener;
}

}  // namespace jex::test
#endif
