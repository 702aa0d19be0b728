/*
 * Runs shell scripts under the account "nobody" and prepares folders that this account owns. Find
 * checks the conditions and is the way to get an object, so the other methods can rely on root
 * rights and on setpriv being there.
 */
#include "other_user.h"

#if defined(JEX_HAVE_SIM)
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace jex::test {

namespace {

constexpr char kSetpriv[] = "/usr/bin/setpriv";

}  // namespace

// `reason` must not be null; it is written only when nothing is returned.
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
  // The "sh" after the script becomes $0, which makes `argument` $1.
  std::vector<std::string> args = {kSetpriv, reuid, regid, "--clear-groups", "--", "/bin/sh", "-c", script, "sh",
                                   argument};
  std::vector<char*> argv;
  // Pointers are taken once `args` is complete, since growing it could move the strings.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, kSetpriv, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // Death by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool OtherUser::GiveFolder(const std::string& parent, const std::string& folder) const {
  struct stat st{};
  // Adds search permission alone: 0700 becomes 0711, so the user can pass through but not list.
  if (stat(parent.c_str(), &st) != 0 || chmod(parent.c_str(), (st.st_mode & 07777) | 0111) != 0) return false;
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  // The mode is set again because the umask may have cut mkdir's, and an existing folder keeps its
  // old one.
  return chown(folder.c_str(), uid_, gid_) == 0 && chmod(folder.c_str(), 0755) == 0;
}

}  // namespace jex::test
#endif
