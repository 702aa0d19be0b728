/*
 * Fills buffers from getrandom and turns the bytes into hex text or an integer. Both conversions
 * go through the one filling loop and pass its failure on as nullopt, so a half-filled value never
 * reaches their callers.
 */
#include "push/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace jexprint::server {

bool FillRandom(void* bytes, std::size_t size) {
  auto* at = static_cast<unsigned char*>(bytes);
  std::size_t got = 0;
  while (got < size) {
    // Blocks only until the kernel's pool is first ready, early at boot.
    const ssize_t n = getrandom(at + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // The kernel may give less than was asked, so the next round continues behind what has
    // arrived.
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (!FillRandom(raw.data(), raw.size())) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (const char byte : raw) {
    // Without the cast a negative char would index before the table; 0xA7 gives 'a', then '7'.
    const auto value = static_cast<unsigned char>(byte);
    hex.push_back(kDigits[value >> 4]);
    hex.push_back(kDigits[value & 15]);
  }
  return hex;
}

std::optional<uint32_t> RandomUint32() {
  uint32_t value = 0;
  if (!FillRandom(&value, sizeof value)) return std::nullopt;
  return value;
}

}  // namespace jexprint::server
