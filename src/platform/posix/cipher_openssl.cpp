// AES-256-ECB with PKCS#7 padding through OpenSSL's EVP cipher interface.
#include <openssl/evp.h>

#include <climits>

#include "platform/cipher.h"

namespace jex::platform {

// Init makes the context, Update and Final work on it, and this destructor frees it; freeing null
// is a no-op, so an encryptor that was never initialised needs no special case.
struct Aes256EcbEncryptor::Impl {
  EVP_CIPHER_CTX* ctx = nullptr;
  bool ready = false;
  ~Impl() { EVP_CIPHER_CTX_free(ctx); }
};

Aes256EcbEncryptor::Aes256EcbEncryptor() : impl_(std::make_unique<Impl>()) {}
Aes256EcbEncryptor::~Aes256EcbEncryptor() = default;

bool Aes256EcbEncryptor::Init(const uint8_t key[32]) {
  // Cleared first, so a failed Init cannot leave an earlier key in use.
  impl_->ready = false;
  if (!key) return false;
  if (!impl_->ctx) impl_->ctx = EVP_CIPHER_CTX_new();
  if (!impl_->ctx) return false;
  // ECB takes no initialisation vector; block padding stays on (the default).
  if (EVP_EncryptInit_ex(impl_->ctx, EVP_aes_256_ecb(), nullptr, key, nullptr) != 1) return false;
  impl_->ready = true;
  return true;
}

// Only whole 16-byte blocks come out and the rest waits in the context: 20 bytes in give 16 here
// and 16 more, padded, from Final.
bool Aes256EcbEncryptor::Update(const uint8_t* in, size_t size, uint8_t* out, size_t* produced) {
  if (!produced) return false;
  *produced = 0;
  if (!impl_->ready || (size > 0 && (!in || !out))) return false;
  // EVP counts in int; feed very large inputs in pieces that fit.
  constexpr size_t kPiece = static_cast<size_t>(INT_MAX) - 32;
  size_t done = 0;
  while (done < size) {
    size_t piece = size - done < kPiece ? size - done : kPiece;
    int written = 0;
    if (EVP_EncryptUpdate(impl_->ctx, out + *produced, &written, in + done, static_cast<int>(piece)) != 1) {
      impl_->ready = false;
      return false;
    }
    *produced += static_cast<size_t>(written);
    done += piece;
  }
  return true;
}

bool Aes256EcbEncryptor::Final(uint8_t* out, size_t* produced) {
  if (!produced) return false;
  *produced = 0;
  if (!impl_->ready || !out) return false;
  int written = 0;
  // Final ends the message whether or not it succeeds, so Init must run again before the next
  // Update. Input that is an exact multiple of 16 still yields a full block of padding here.
  impl_->ready = false;
  if (EVP_EncryptFinal_ex(impl_->ctx, out, &written) != 1) return false;
  *produced = static_cast<size_t>(written);
  return true;
}

}  // namespace jex::platform
