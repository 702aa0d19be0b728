/*
 * Makes, reads and compares the API key. LoadOrCreateApiKey opens the key file and reads it
 * through ReadKeyFrom, or writes a new random key when the file is missing; ReadApiKey takes the
 * same path without creating anything. Both report failure through `error` and leave `key` empty.
 * A file's text must pass IsWellFormedKey before it is used as a key.
 */
#include "api_key.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "private_files.h"

namespace jexprint::server {

namespace {

constexpr size_t kKeyDigits = 32;

// getrandom may return fewer bytes than asked or be interrupted by a signal, hence the loop. Each
// byte becomes two digits, the high half first: 0xa7 gives "a7", so 16 bytes fill 32 digits.
bool RandomHexKey(std::string& key) {
  unsigned char bytes[kKeyDigits / 2];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  key.clear();
  for (const unsigned char byte : bytes) {
    key.push_back(digits[byte >> 4]);
    key.push_back(digits[byte & 15]);
  }
  return true;
}

}  // namespace

bool IsWellFormedKey(std::string_view key) {
  if (key.size() != kKeyDigits) return false;
  for (const char c : key)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Differences are collected with |= and there is no early return, so the loop runs over the whole
// expected key. Unequal lengths count from the start, and an empty expected key matches nothing,
// not even an empty given one.
bool KeyMatches(std::string_view expected, std::string_view given) {
  unsigned char difference = expected.size() == given.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i)
    difference |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
  return difference == 0 && !expected.empty();
}

namespace {

constexpr char kWhat[] = "the API key file";

ApiKeyFile ReadKeyFrom(int fd, const std::string& path) {
  ApiKeyFile result;
  // A key is one short line; more than this is not a key file.
  char text[128];
  size_t got = 0;
  while (got < sizeof text) {
    const ssize_t n = read(fd, text + got, sizeof text - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = "cannot read " + std::string(kWhat) + " '" + path + "': " + std::strerror(errno);
      return result;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  std::string line(text, got);
  // Without a newline, find gives npos and substr keeps the whole text, so a key file with no line
  // end works.
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!IsWellFormedKey(line)) {
    result.error = std::string(kWhat) + " '" + path + "' does not hold a key of 32 hexadecimal digits";
    return result;
  }
  result.key = line;
  return result;
}

}  // namespace

ApiKeyFile ReadApiKey(const std::string& path) {
  PrivateFile file = OpenPrivateFile(path, PrivateOpen::ReadExisting, kWhat);
  if (!file.fd) {
    ApiKeyFile result;
    result.error = file.error;
    return result;
  }
  return ReadKeyFrom(file.fd.get(), path);
}

ApiKeyFile LoadOrCreateApiKey(const std::string& path) {
  ApiKeyFile result;
  bool missing = false;
  PrivateFile existing = OpenPrivateFile(path, PrivateOpen::ReadExisting, kWhat, &missing);
  if (existing.fd) return ReadKeyFrom(existing.fd.get(), path);
  // A file that exists but was refused ends here with its reason; going on is for a missing file
  // alone, so an existing key is not replaced.
  if (!missing) {
    result.error = existing.error;
    return result;
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (!folder.empty()) {
    if (std::string error = MakePrivateDirs(folder); !error.empty()) {
      result.error = error;
      return result;
    }
  }
  std::string key;
  if (!RandomHexKey(key)) {
    result.error = "the system gave no random bytes for a new API key";
    return result;
  }
  PrivateFile made = CreatePrivateFile(path, kWhat);
  if (!made.fd) {
    result.error = made.error;
    return result;
  }
  const std::string text = key + "\n";
  const bool written = write(made.fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       fsync(made.fd.get()) == 0;
  // close comes first in the condition so that it runs even after a failed write, and release
  // keeps the descriptor from being closed twice. The incomplete file is removed, because the next
  // start would find it and refuse its content.
  if (close(made.fd.release()) != 0 || !written) {
    unlink(path.c_str());
    result.error = "cannot write " + std::string(kWhat) + " '" + path + "'";
    return result;
  }
  result.key = key;
  result.created = true;
  return result;
}

}  // namespace jexprint::server
