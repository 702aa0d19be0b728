#pragma once
// AES-256 in ECB mode with PKCS#7 padding (OpenSSL's EVP on Linux, BCrypt on
// Windows), fed in pieces so that large jobs need not be held twice.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace jex::platform {

class Aes256EcbEncryptor {
 public:
  Aes256EcbEncryptor();
  ~Aes256EcbEncryptor();
  Aes256EcbEncryptor(const Aes256EcbEncryptor&) = delete;
  Aes256EcbEncryptor& operator=(const Aes256EcbEncryptor&) = delete;

  bool Init(const uint8_t key[32]);
  // Encrypts `size` bytes; `out` has room for size + 16 bytes. Stores the count
  // produced (whole blocks only; a remainder waits for the next call).
  bool Update(const uint8_t* in, size_t size, uint8_t* out, size_t* produced);
  // The last block with its padding; `out` has room for 16 bytes.
  bool Final(uint8_t* out, size_t* produced);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace jex::platform
