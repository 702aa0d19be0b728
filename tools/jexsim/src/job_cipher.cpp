/*
 * Decrypts whole 16-byte blocks with AES-256 in ECB mode through OpenSSL. The padding is left in
 * the output, which is as long as the input, so the caller has to check and remove it.
 */
#include "job_cipher.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace jex::sim {

bool decryptBlocks(const uint8_t* data, std::size_t size, std::string_view key, std::vector<uint8_t>& plain,
                   std::string* error) {
  const auto fail = [error](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (key.size() != 32) return fail("the key is not 32 bytes long");
  if (size % 16 != 0) return fail("the data is not a whole number of blocks");
  // OpenSSL takes the length as an int, so the cast below must not overflow.
  if (size > static_cast<std::size_t>(INT_MAX)) return fail("the data is too large");

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context) return fail("no cipher context");
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         nullptr) != 1)
    return fail("the cipher did not start");
  // With padding on, OpenSSL would strip it and fail in the final step if it were wrong; checkJob
  // tests it itself and gives its own message.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);

  plain.resize(size);
  int produced = 0;
  if (EVP_DecryptUpdate(context.get(), plain.data(), &produced, data, static_cast<int>(size)) != 1)
    return fail("decryption failed");
  int last = 0;
  if (EVP_DecryptFinal_ex(context.get(), plain.data() + produced, &last) != 1) return fail("decryption failed");
  plain.resize(static_cast<std::size_t>(produced + last));
  return true;
}

}  // namespace jex::sim
