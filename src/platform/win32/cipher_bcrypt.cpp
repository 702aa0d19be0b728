// AES-256-ECB with PKCS#7 padding on BCrypt. BCrypt is given whole blocks only;
// the remainder of each piece waits here, and Final pads it itself.
#include "platform/cipher.h"
#include "platform/win32/windows_api.h"
// windows_api.h first: bcrypt.h needs <windows.h>.
#include <bcrypt.h>

#include <cstring>

namespace jex::platform {

namespace {
constexpr size_t kBlock = 16;
// BCryptEncrypt takes a ULONG count; pieces stay well below it.
constexpr size_t kMaxPiece = size_t{1} << 30;
}  // namespace

struct Aes256EcbEncryptor::Impl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  uint8_t pending[kBlock] = {};
  size_t pendingSize = 0;
  bool finished = false;

  ~Impl() {
    if (key) BCryptDestroyKey(key);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }

  // Encrypts `size` bytes (a multiple of the block) from `in` to `out`.
  bool EncryptBlocks(const uint8_t* in, size_t size, uint8_t* out) {
    while (size > 0) {
      size_t piece = size < kMaxPiece ? size : kMaxPiece;
      ULONG written = 0;
      NTSTATUS status = BCryptEncrypt(key, const_cast<PUCHAR>(in), static_cast<ULONG>(piece), nullptr, nullptr, 0,
                                      out, static_cast<ULONG>(piece), &written, 0);
      if (!BCRYPT_SUCCESS(status) || written != piece) return false;
      in += piece;
      out += piece;
      size -= piece;
    }
    return true;
  }
};

Aes256EcbEncryptor::Aes256EcbEncryptor() = default;
Aes256EcbEncryptor::~Aes256EcbEncryptor() = default;

bool Aes256EcbEncryptor::Init(const uint8_t key[32]) {
  impl_.reset();
  auto impl = std::make_unique<Impl>();
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&impl->algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))) return false;
  auto mode = const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB);
  ULONG modeBytes = static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t));
  if (!BCRYPT_SUCCESS(BCryptSetProperty(impl->algorithm, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                                        modeBytes, 0)))
    return false;
  if (!BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(impl->algorithm, &impl->key, nullptr, 0, const_cast<PUCHAR>(key),
                                                 32, 0)))
    return false;
  impl_ = std::move(impl);
  return true;
}

bool Aes256EcbEncryptor::Update(const uint8_t* in, size_t size, uint8_t* out, size_t* produced) {
  *produced = 0;
  if (!impl_ || impl_->finished) return false;
  if (size == 0) return true;
  Impl& s = *impl_;
  // Complete the waiting block first.
  if (s.pendingSize > 0) {
    size_t take = kBlock - s.pendingSize;
    if (take > size) take = size;
    std::memcpy(s.pending + s.pendingSize, in, take);
    s.pendingSize += take;
    in += take;
    size -= take;
    if (s.pendingSize < kBlock) return true;
    if (!s.EncryptBlocks(s.pending, kBlock, out)) return false;
    s.pendingSize = 0;
    out += kBlock;
    *produced += kBlock;
  }
  size_t whole = size - size % kBlock;
  if (whole > 0) {
    if (!s.EncryptBlocks(in, whole, out)) return false;
    *produced += whole;
  }
  std::memcpy(s.pending, in + whole, size - whole);
  s.pendingSize = size - whole;
  return true;
}

bool Aes256EcbEncryptor::Final(uint8_t* out, size_t* produced) {
  *produced = 0;
  if (!impl_ || impl_->finished) return false;
  Impl& s = *impl_;
  // PKCS#7: 1 to 16 bytes, each the count; a whole block of 16 when the data
  // ended on a block boundary.
  uint8_t pad = static_cast<uint8_t>(kBlock - s.pendingSize);
  std::memset(s.pending + s.pendingSize, pad, pad);
  if (!s.EncryptBlocks(s.pending, kBlock, out)) return false;
  s.pendingSize = 0;
  s.finished = true;
  *produced = kBlock;
  return true;
}

}  // namespace jex::platform
