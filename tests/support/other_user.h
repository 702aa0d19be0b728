#pragma once
// Another local user for the cases where a folder is shared with one, or a
// file is planted by one: "nobody", reached through setpriv from a test
// process that runs as root, as a host that prints for several users does.
#if defined(JEX_HAVE_SIM)
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace jex::test {

class OtherUser {
 public:
  // The user, or nothing (with the reason) when this process is not root,
  // setpriv is missing or there is no user "nobody".
  static std::optional<OtherUser> Find(std::string* reason);

  // Runs `script` with /bin/sh as that user, `argument` as its $1; answers
  // the exit status (-1 when it could not be started).
  int Run(const std::string& script, const std::string& argument) const;

  // Makes `folder` (created) the user's own, writable by that user alone, and
  // lets the user pass through `parent` to reach it.
  bool GiveFolder(const std::string& parent, const std::string& folder) const;

  // Listens as that user, in a process of its own, on a free TCP port of
  // 127.0.0.1 and, when `socketPath` is given, on a local socket there,
  // counting the connections it is offered. The listener ends with the
  // object.
  class Listener {
   public:
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int port() const { return port_; }
    // The connections accepted so far (TCP and local together).
    int Connections();

   private:
    friend class OtherUser;
    Listener() = default;
    pid_t pid_ = -1;
    int reports_ = -1;
    int port_ = 0;
    int connections_ = 0;
  };
  std::unique_ptr<Listener> Listen(const std::string& socketPath) const;

  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  OtherUser(uid_t uid, gid_t gid) : uid_(uid), gid_(gid) {}
  uid_t uid_;
  gid_t gid_;
};

}  // namespace jex::test
#endif
