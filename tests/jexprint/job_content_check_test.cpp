// The content check that `print` and the print server's uploads share: fed in
// blocks of any size, it counts what a byte-by-byte reading counts, whatever
// the text, and refuses what print refuses.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "job_content_check.h"

namespace jexprint::test {
namespace {

// The rules, one byte at a time: what the check must agree with.
JobContentFacts Reference(const std::string& text) {
  JobContentFacts facts;
  facts.bytes = text.size();
  int64_t line = 1;
  int left = 0;
  uint64_t pending = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (left > 0) {
      if ((b & 0xC0) == 0x80) {
        ++pending;
        if (--left == 0) pending = 0;
        continue;
      }
      facts.notText += pending;
      left = 0;
      pending = 0;
    }
    if (b == '\n') {
      ++line;
    } else if (b == 0) {
      if (facts.nulBytes++ == 0) facts.firstNulLine = line;
      ++facts.notText;
    } else if ((b < 0x20 && b != '\t' && b != '\f' && b != '\r') || b == 0x7F) {
      if (facts.controlBytes++ == 0) facts.firstControlLine = line;
      ++facts.notText;
    } else if (b >= 0x80) {
      left = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
      if (left == 0)
        ++facts.notText;
      else
        pending = 1;
    }
  }
  facts.notText += pending;
  return facts;
}

JobContentFacts Fed(const std::string& text, std::mt19937& random) {
  JobContentCheck check;
  for (size_t at = 0; at < text.size();) {
    const size_t piece = std::min<size_t>(text.size() - at, std::uniform_int_distribution<size_t>(0, 300)(random));
    check.Feed(text.data() + at, piece);
    at += piece;
  }
  check.End();
  return check.facts();
}

void ExpectSame(const JobContentFacts& got, const JobContentFacts& want) {
  EXPECT_EQ(got.bytes, want.bytes);
  EXPECT_EQ(got.nulBytes, want.nulBytes);
  EXPECT_EQ(got.firstNulLine, want.firstNulLine);
  EXPECT_EQ(got.notText, want.notText);
  EXPECT_EQ(got.controlBytes, want.controlBytes);
  EXPECT_EQ(got.firstControlLine, want.firstControlLine);
}

TEST(jexprint_job_content, blocks_of_any_size_count_what_bytes_one_by_one_count) {
  std::mt19937 random(22);
  // G-code lines with LF or CR LF, now and then a UTF-8 comment, a broken
  // character, a control byte or a NUL, at every position in the blocks.
  const std::string pieces[] = {"G1 X10.5 Y20.25 E0.5\n", "G0 F3000 X1 Y2\r\n", "; Düse 0,4 mm – 210 °C\n",
                                "\xC3", "\xE2\x82", "\x80\x80", "\xF0\x9F\x96\xA8", "\t", "\x1A", std::string(1, '\0'),
                                "\x7F", "\xFF", "M117 hello\n", std::string(70, 'x')};
  for (int run = 0; run < 400; ++run) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 200)(random);
    const bool plain = run % 4 == 0;  // the common case: nothing but plain lines
    for (int i = 0; i < count; ++i)
      text += pieces[std::uniform_int_distribution<size_t>(0, plain ? 1 : std::size(pieces) - 1)(random)];
    SCOPED_TRACE(run);
    ExpectSame(Fed(text, random), Reference(text));
  }
}

TEST(jexprint_job_content, problems_codes_and_sentences) {
  struct Case {
    std::string text;
    JobContentProblem problem;
    const char* code;
    const char* sentence;
  };
  std::string high;
  for (int i = 0; i < 1000; ++i) high.push_back(static_cast<char>(0x80 + i % 0x40));  // continuation bytes alone
  std::string mostlyText = std::string(70, 'G') + std::string(30, '\x01');
  const Case cases[] = {
      {"", JobContentProblem::Empty, "empty", "is empty: there is nothing to print"},
      {std::string("G28\n\nG1 X1\0", 11), JobContentProblem::NulBytes, "nul-bytes", "(the first on line 3)"},
      {high, JobContentProblem::NotText, "not-text", "100 % of its bytes are not printable text"},
      {mostlyText, JobContentProblem::None, "", ""},
      {mostlyText + "\x01", JobContentProblem::NotText, "not-text", "30 % of its bytes"},
      {"G28\nG1 X1 Y1\n", JobContentProblem::None, "", ""},
  };
  for (const Case& c : cases) {
    JobContentCheck check;
    check.Feed(c.text.data(), c.text.size());
    check.End();
    const JobContentProblem problem = ContentProblemOf(check.facts());
    EXPECT_EQ(problem, c.problem) << c.text;
    EXPECT_STREQ(ContentProblemCode(problem), c.code);
    const std::string sentence = ContentProblemSentence(problem, check.facts(), "part.gcode");
    EXPECT_NE(sentence.find(c.sentence), std::string::npos) << sentence;
    if (problem != JobContentProblem::None) {
      EXPECT_NE(sentence.find("'part.gcode'"), std::string::npos) << sentence;
    }
    // A NUL is known as soon as it is fed.
    EXPECT_EQ(check.RefusedAlready(), c.problem == JobContentProblem::NulBytes);
  }
}

}  // namespace
}  // namespace jexprint::test
