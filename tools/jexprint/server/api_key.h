#pragma once
// The API key every /api and /printers request carries as X-Api-Key, as the
// slicers send it. Made on first start: 32 random hexadecimal digits in a
// file only the server's user may read.
#include <string>
#include <string_view>

namespace jexprint::server {

struct ApiKeyFile {
  std::string key;
  bool created = false;
  std::string error;  // no key: the reason
};

// Reads the key from `path`, or creates the file (mode 0600, folder 0700)
// with a new key when there is none. An existing file is used only when it is
// a regular file of the server's user with mode 0600 (private_files.h); a
// link, a FIFO, another user's file or a wider mode is refused.
ApiKeyFile LoadOrCreateApiKey(const std::string& path);
// Reads an existing key file only, with the same checks; the reason in
// `error` when it cannot.
ApiKeyFile ReadApiKey(const std::string& path);
// Compares in time that does not depend on where the texts differ.
bool KeyMatches(std::string_view expected, std::string_view given);
// A key of the form the server makes: 32 hexadecimal digits.
bool IsWellFormedKey(std::string_view key);

}  // namespace jexprint::server
