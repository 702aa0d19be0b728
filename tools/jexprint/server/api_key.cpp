/*
 * Reads, creates and compares the API key. LoadOrCreateApiKey hands an existing file to ReadApiKey
 * and otherwise writes a new random key, which it returns only once the file is written and
 * closed. Failures come back as text in `error` with `key` left empty; a warning comes together
 * with a usable key.
 */
#include "api_key.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "private_files.h"

namespace jexprint::server {

namespace {

constexpr size_t kKeyDigits = 32;

bool RandomHexKey(std::string& key) {
  unsigned char bytes[kKeyDigits / 2];
  size_t got = 0;
  while (got < sizeof bytes) {
    // The call may be interrupted or give fewer bytes than asked for, so the loop goes on from
    // `got` until the buffer is full.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  key.clear();
  for (const unsigned char byte : bytes) {
    // High half first: the byte 0xa7 becomes "a7", so 16 bytes give the 32 digits.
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

bool KeyMatches(std::string_view expected, std::string_view given) {
  // Unequal lengths count as a difference from the start, so the zeros that stand in for missing
  // characters cannot produce a match. The loop covers all of `expected` without an early exit.
  unsigned char difference = expected.size() == given.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i)
    difference |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
  return difference == 0 && !expected.empty();
}

ApiKeyFile ReadApiKey(const std::string& path) {
  ApiKeyFile result;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.error = "cannot read the API key file '" + path + "': " + std::strerror(errno);
    return result;
  }
  std::string line;
  // Only the first line counts, and a carriage return at its end is dropped, so a file with
  // Windows line ends is accepted.
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!IsWellFormedKey(line)) {
    result.error = "the API key file '" + path + "' does not hold a key of 32 hexadecimal digits";
    return result;
  }
  result.key = line;
  return result;
}

ApiKeyFile LoadOrCreateApiKey(const std::string& path) {
  ApiKeyFile result;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    result = ReadApiKey(path);
    if (result.error.empty() && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
      result.warning = "the API key file '" + path + "' may be read by other users (chmod 600 it)";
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
  // O_EXCL: never write through a file (or link) someone else put there.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    result.error = "cannot create the API key file '" + path + "': " + std::strerror(errno);
    return result;
  }
  const std::string text = key + "\n";
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the condition, so the descriptor is closed even after a failed write.
  // Removing the file keeps a partial key from being found and refused at the next start.
  if (close(fd) != 0 || !written) {
    unlink(path.c_str());
    result.error = "cannot write the API key file '" + path + "'";
    return result;
  }
  result.key = key;
  result.created = true;
  return result;
}

}  // namespace jexprint::server
