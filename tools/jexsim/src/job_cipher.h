#pragma once
// AES-256 in ECB mode, as the firmware decrypts the body of a 3w job.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jex::sim {

// Decrypts whole blocks with the 32-byte `key`, without removing any padding
// (the caller checks it). False with the reason in `error`.
bool decryptBlocks(const uint8_t* data, std::size_t size, std::string_view key, std::vector<uint8_t>& plain,
                   std::string* error);

}  // namespace jex::sim
