#pragma once
// Files and folders only this user may read: the API key, the spool, the
// server's info file. Created with the mode they need from the start, so
// that no other user can open them in between.
#include <string>

namespace jexprint::server {

// Creates the folder and any missing parents with mode 0700. An existing
// folder is left as it is. Empty on success, else the reason.
std::string MakePrivateDirs(const std::string& path);
// A folder that group or others may write to is tightened to 0700 when this
// user owns it; otherwise it cannot be trusted. Empty on success.
std::string RequireNotWritableByOthers(const std::string& path);
// Writes `bytes` to `path` through a temporary file in the same folder and a
// rename, so that a reader sees the old or the new file whole.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode, std::string& error);

}  // namespace jexprint::server
