#include "job_content_check.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jexprint {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// The high bit of each byte of `x` that is zero, and only of those.
inline uint64_t ZeroBytes(uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }
inline uint64_t BytesEqual(uint64_t word, unsigned char value) { return ZeroBytes(word ^ (kOnes * value)); }

int BitCount(uint64_t x) { return __builtin_popcountll(x); }

}  // namespace

// Most of a G-code job is printable ASCII with LF (or CR LF) between the
// lines; 64 (or eight) such bytes at a time need only the line count.
// Anything else (a control byte, a byte of 0x7F or above, a UTF-8 character
// under way) goes byte by byte. An upload passes through here on its way into
// the spool, so this runs at memory speed.
void JobContentCheck::Feed(const char* data, std::size_t size) {
  facts_.bytes += size;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x1F), above = _mm_set1_epi8(0x7F);
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  // The plain bytes of 16 at `p` as a bit mask, and their line feeds.
  const auto plainBits = [&](const char* p, unsigned& lineFeeds) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: the bytes of 0x80 and above are negative, below 0x20.
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
    const __m128i feeds = _mm_cmpeq_epi8(v, lf);
    lineFeeds = static_cast<unsigned>(_mm_movemask_epi8(feeds));
    const __m128i plain = _mm_or_si128(printable, _mm_or_si128(feeds, _mm_cmpeq_epi8(v, cr)));
    return static_cast<unsigned>(_mm_movemask_epi8(plain));
  };
  while (i + 64 <= size) {
    if (utf8Left_ == 0) {
      unsigned f0, f1, f2, f3;
      const unsigned plain = plainBits(data + i, f0) & plainBits(data + i + 16, f1) & plainBits(data + i + 32, f2) &
                             plainBits(data + i + 48, f3);
      if (plain == 0xFFFF) {
        line_ += BitCount(f0 | uint64_t{f1} << 16 | uint64_t{f2} << 32 | uint64_t{f3} << 48);
        i += 64;
        continue;
      }
    }
    for (const std::size_t end = i + 64; i < end; ++i) Byte(static_cast<unsigned char>(data[i]));
  }
#endif
  while (i + 8 <= size) {
    if (utf8Left_ == 0) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      const uint64_t control = ZeroBytes(word & (kOnes * 0xE0));  // bytes below 0x20
      const uint64_t lineFeeds = BytesEqual(word, '\n');
      const uint64_t high = (word + kOnes * 1) & kHigh;           // 0x7F or above (with the next test)
      if ((control & ~lineFeeds & ~BytesEqual(word, '\r')) == 0 && ((high | word) & kHigh) == 0) {
        line_ += BitCount(lineFeeds);
        i += 8;
        continue;
      }
    }
    for (const std::size_t end = i + 8; i < end; ++i) Byte(static_cast<unsigned char>(data[i]));
  }
  for (; i < size; ++i) Byte(static_cast<unsigned char>(data[i]));
}

void JobContentCheck::Byte(unsigned char b) {
  if (utf8Left_ > 0) {
    if ((b & 0xC0) == 0x80) {
      ++utf8Bytes_;
      if (--utf8Left_ == 0) utf8Bytes_ = 0;
      return;
    }
    // A character cut short: its bytes are not text.
    facts_.notText += utf8Bytes_;
    utf8Left_ = 0;
    utf8Bytes_ = 0;
  }
  if (b == '\n') {
    ++line_;
  } else if (b == 0) {
    if (facts_.nulBytes++ == 0) facts_.firstNulLine = line_;
    ++facts_.notText;
  } else if ((b < 0x20 && b != '\t' && b != '\f' && b != '\r') || b == 0x7F) {
    if (facts_.controlBytes++ == 0) facts_.firstControlLine = line_;
    ++facts_.notText;
  } else if (b >= 0x80) {
    utf8Left_ = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
    if (utf8Left_ == 0)
      ++facts_.notText;
    else
      utf8Bytes_ = 1;
  }
}

void JobContentCheck::End() {
  facts_.notText += utf8Bytes_;
  utf8Left_ = 0;
  utf8Bytes_ = 0;
}

JobContentProblem ContentProblemOf(const JobContentFacts& facts) {
  if (facts.bytes == 0) return JobContentProblem::Empty;
  if (facts.nulBytes > 0) return JobContentProblem::NulBytes;
  if (facts.notText * 10 > facts.bytes * 3) return JobContentProblem::NotText;
  return JobContentProblem::None;
}

const char* ContentProblemCode(JobContentProblem problem) {
  switch (problem) {
    case JobContentProblem::None: return "";
    case JobContentProblem::Empty: return "empty";
    case JobContentProblem::NulBytes: return "nul-bytes";
    case JobContentProblem::NotText: return "not-text";
  }
  return "";
}

std::string ContentProblemSentence(JobContentProblem problem, const JobContentFacts& facts, const std::string& name) {
  switch (problem) {
    case JobContentProblem::None: return {};
    case JobContentProblem::Empty: return "the job file '" + name + "' is empty: there is nothing to print";
    case JobContentProblem::NulBytes:
      return "'" + name + "' is not a G-code text file: it holds NUL bytes (the first on line " +
             std::to_string(facts.firstNulLine) + "), where the job would be cut off";
    case JobContentProblem::NotText:
      return "'" + name + "' is not a G-code text file: " + std::to_string(facts.notText * 100 / facts.bytes) +
             " % of its bytes are not printable text";
  }
  return {};
}

}  // namespace jexprint
