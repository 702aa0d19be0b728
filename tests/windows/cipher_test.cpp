// AES-256-ECB with PKCS#7 padding on BCrypt.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cipher.h"

namespace {

using jex::platform::Aes256EcbEncryptor;

// Checks the encryptor against a known block and against its own output for other ways of feeding
// the same data. Encrypt takes a new cipher through Init, Update for each piece and Final, the
// order the class requires. ECB turns equal blocks into equal output wherever they stand, so a
// test can encrypt an expected padding block alone and compare it with the end of a longer result.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> bytes;
  // Testing the first digit before the second keeps the loop from reading past the terminator; an
  // odd last digit is dropped.
  for (size_t i = 0; text[i] && text[i + 1]; i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
  return bytes;
}

// Encrypts `data` fed in pieces of `piece` bytes (0: all at once).
std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data, size_t piece) {
  Aes256EcbEncryptor cipher;
  EXPECT_TRUE(cipher.Init(key.data()));
  std::vector<uint8_t> out;
  // For empty data the step is 0, but the loop is then never entered and the output comes from
  // Final alone.
  size_t step = piece ? piece : data.size();
  for (size_t at = 0; at < data.size(); at += step) {
    size_t n = std::min(step, data.size() - at);
    // The extra block is room for bytes kept from earlier pieces, which can complete a block
    // together with this one.
    std::vector<uint8_t> chunk(n + 16);
    size_t produced = 0;
    EXPECT_TRUE(cipher.Update(data.data() + at, n, chunk.data(), &produced));
    // Only whole blocks come out; a piece of 5 bytes may produce nothing yet.
    EXPECT_EQ(produced % 16, 0u);
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(produced));
  }
  uint8_t last[16];
  size_t produced = 0;
  EXPECT_TRUE(cipher.Final(last, &produced));
  EXPECT_EQ(produced, 16u);
  out.insert(out.end(), last, last + produced);
  return out;
}

// Init gets a bare pointer without a length, so the key must hold the full 32 bytes.
const std::vector<uint8_t> kKey = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

TEST(cipher_test, known_answer_block_then_a_block_of_padding) {
  // The AES-256 example vector of the standard, followed by a full block of
  // padding because the data ends on a block boundary.
  std::vector<uint8_t> out = Encrypt(kKey, Hex("00112233445566778899aabbccddeeff"), 0);
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16), Hex("8ea2b7ca516745bfeafc49904b496089"));
  // PKCS#7 fills a whole block with 16 bytes of value 0x10; encrypted as data, that block must
  // match the second block of out.
  std::vector<uint8_t> padding = Encrypt(kKey, std::vector<uint8_t>(16, 0x10), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), std::vector<uint8_t>(padding.begin(), padding.begin() + 16));
}

TEST(cipher_test, pieces_of_any_size_give_the_same_bytes) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<uint8_t>(i * 7 + 3));
  std::vector<uint8_t> whole = Encrypt(kKey, data, 0);
  EXPECT_EQ(whole.size(), 1008u);  // 1000 bytes and 8 of padding
  // Sizes below, at and above the 16-byte block, so bytes are carried over between calls in
  // different amounts.
  for (size_t piece : {1u, 5u, 15u, 16u, 17u, 333u}) EXPECT_EQ(Encrypt(kKey, data, piece), whole) << piece;
  // The padding block: the remaining 8 bytes and eight times 8.
  std::vector<uint8_t> tail(data.end() - 8, data.end());
  // The first 8 is the count and the second the value.
  tail.insert(tail.end(), 8, 8);
  std::vector<uint8_t> tailAlone = Encrypt(kKey, tail, 0);
  EXPECT_EQ(std::vector<uint8_t>(whole.end() - 16, whole.end()), std::vector<uint8_t>(tailAlone.begin(), tailAlone.begin() + 16));
}

TEST(cipher_test, empty_input_is_one_block_of_padding_and_use_before_init_fails) {
  std::vector<uint8_t> padding = Encrypt(kKey, std::vector<uint8_t>(16, 0x10), 0);
  // Drops the second block, which is the padding added to the padding.
  padding.resize(16);
  EXPECT_EQ(Encrypt(kKey, {}, 0), padding);
  Aes256EcbEncryptor cipher;
  uint8_t in[16] = {}, out[32];
  // A non-zero start shows that the failing call itself clears the count.
  size_t produced = 7;
  EXPECT_FALSE(cipher.Update(in, 16, out, &produced));
  EXPECT_EQ(produced, 0u);
  EXPECT_FALSE(cipher.Final(out, &produced));
  ASSERT_TRUE(cipher.Init(kKey.data()));
  ASSERT_TRUE(cipher.Final(out, &produced));
  EXPECT_FALSE(cipher.Final(out, &produced));  // finished until the next Init
}

}  // namespace
#endif  // _WIN32
