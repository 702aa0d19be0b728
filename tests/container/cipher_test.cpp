// Linux only: the checks decrypt with OpenSSL and use the directory device tree.
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "platform/cipher.h"

namespace {

using jex::platform::Aes256EcbEncryptor;

// AES-256 takes exactly 32 key bytes; the array is filled character by character, so no
// terminating zero is added.
const uint8_t kKey[32] = {'c', 'i', 'p', 'h', 'e', 'r', ' ', 't', 'e', 's', 't', ' ', 'k', 'e', 'y', ' ',
                          '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// The same text encrypted by OpenSSL in one call, as the reference.
std::string Reference(const std::string& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding adds 1 to 16 bytes, so 16 extra always suffice; the resize below trims the rest.
  std::string out(plain.size() + 16, '\0');
  int n = 0, final = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, kKey, nullptr);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &final);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + final));
  return out;
}

// The pieces must add up to the length of the text, because only the bytes they cover are
// encrypted.
std::string Encrypt(Aes256EcbEncryptor& cipher, const std::string& plain, const std::vector<size_t>& pieces) {
  std::string out;
  size_t at = 0;
  for (size_t piece : pieces) {
    // One call can return more than it was given: after a piece of 5, a piece of 27 completes 32
    // bytes.
    std::vector<uint8_t> buffer(piece + 16);
    // 99 is not a multiple of 16, so an Update that leaves the count unset fails the check below.
    size_t produced = 99;
    EXPECT_TRUE(cipher.Update(reinterpret_cast<const uint8_t*>(plain.data()) + at, piece, buffer.data(), &produced));
    EXPECT_EQ(produced % 16, 0u);
    out.append(reinterpret_cast<const char*>(buffer.data()), produced);
    at += piece;
  }
  uint8_t last[16];
  size_t produced = 0;
  EXPECT_TRUE(cipher.Final(last, &produced));
  out.append(reinterpret_cast<const char*>(last), produced);
  return out;
}

TEST(cipher_test, pieces_of_any_size_give_the_one_call_result) {
  std::string plain;
  for (int i = 0; i < 100; ++i) plain += "G1 X" + std::to_string(i) + " E" + std::to_string(i * 3) + "\n";
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  };
  // Covers no Update at all, whole blocks, and pieces that straddle block borders. In the last
  // case 100, 3 and 500 make 603, and the fourth piece takes the remainder.
  const Case cases[] = {
      {0, {}}, {16, {16}}, {32, {5, 27}}, {47, {1, 1, 45}}, {plain.size(), {plain.size()}}, {plain.size(), {100, 3, 500, plain.size() - 603}},
  };
  for (const Case& c : cases) {
    Aes256EcbEncryptor cipher;
    ASSERT_TRUE(cipher.Init(kKey));
    std::string text = plain.substr(0, c.size);
    std::string result = Encrypt(cipher, text, c.pieces);
    // Padding is added even to whole blocks: 16 bytes become 32, 47 become 48, and an empty text
    // becomes 16.
    EXPECT_EQ(result.size(), (c.size / 16 + 1) * 16) << c.size;
    EXPECT_EQ(result, Reference(text)) << c.size;
  }
}

TEST(cipher_test, a_context_can_be_used_again_after_init) {
  Aes256EcbEncryptor cipher;
  ASSERT_TRUE(cipher.Init(kKey));
  std::string first = Encrypt(cipher, "first job text", {14});
  // Final has ended the first run, so Init must start a fresh one with nothing carried over.
  ASSERT_TRUE(cipher.Init(kKey));
  EXPECT_EQ(Encrypt(cipher, "first job text", {14}), first);
}

TEST(cipher_test, calls_before_init_fail) {
  Aes256EcbEncryptor cipher;
  uint8_t in[16] = {}, out[32];
  // Starts nonzero to show that a failing Update sets the count to 0 itself.
  size_t produced = 7;
  EXPECT_FALSE(cipher.Update(in, 16, out, &produced));
  EXPECT_EQ(produced, 0u);
  EXPECT_FALSE(cipher.Final(out, &produced));
  EXPECT_FALSE(cipher.Init(nullptr));
}

}  // namespace
#endif  // !defined(_WIN32)
