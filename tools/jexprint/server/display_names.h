#pragma once
// The names a farm manager gives the printers (POST .../api/settings with
// {"appearance": {"name": ...}}), kept across restarts in the server's state
// folder as display-names.json (0600, this user's, written through a
// temporary file and a rename, read without following a link). The printers'
// listing, /api/settings and the push messages show them. Safe to use from
// any thread.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace jexprint::server {

// At most this many characters in a name.
inline constexpr std::size_t kMaxDisplayName = 120;

// The name as it is kept: blanks at either end dropped; nullopt (with the
// reason) for control characters, invalid UTF-8 or a name too long.
std::optional<std::string> CleanDisplayName(const std::string& name, std::string& why);

class DisplayNames {
 public:
  // Reads the file in `stateDir` (none there: no names). A file that cannot
  // be used is reported in `note` and left alone; the server starts without
  // names then, and a name set later replaces the file.
  void Load(const std::string& stateDir, std::string& note);
  // The printer's name; empty when none was given.
  std::string Get(const std::string& printerId) const;
  // Sets (an empty name: forgets) the printer's name and writes the file.
  // False with the reason when it cannot be written; the name is not taken then.
  bool Set(const std::string& printerId, const std::string& name, std::string& error);
  // Every name, as a text that changes whenever one does.
  std::string Text() const;

 private:
  mutable std::mutex mutex_;
  std::string file_;  // empty: not kept (no state folder)
  std::map<std::string, std::string> names_;
};

}  // namespace jexprint::server
