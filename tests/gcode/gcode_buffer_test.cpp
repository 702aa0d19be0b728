/*
 * Pins down how GCode's text and its read cursor move together. Appending grows the text and
 * leaves the cursor alone, while getLine and readBytes advance it, rewind puts it back to the
 * start and clear resets both. An answer of 0 can mean several things, so the cases look at
 * readPos as well as at the answer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gcode/gcode.h"

namespace {

using jex::GCode;

TEST(gcode_buffer_test, construction_and_clear_reset_the_cursor) {
  GCode g;
  EXPECT_EQ(g.size(), 0u);
  EXPECT_EQ(g.readPos(), 0u);
  // With no line read yet, lastLineStart stands one past the size: 0 + 1 here, and 10000 + 1 in
  // the packet test below.
  EXPECT_EQ(g.lastLineStart(), 1u);
  g.append("G1 X1\nG1 X2\n");
  char line[16];
  ASSERT_EQ(g.getLine(line, sizeof line), 5u);
  g.clear();
  EXPECT_EQ(g.size(), 0u);
  EXPECT_EQ(g.readPos(), 0u);
  EXPECT_EQ(g.lastLineStart(), 1u);
}

TEST(gcode_buffer_test, append_answers_the_new_size_or_zero) {
  GCode g;
  EXPECT_EQ(g.append(nullptr), 0u);
  EXPECT_EQ(g.append(""), 0u);  // just cleared: the size is 0
  EXPECT_EQ(g.append("abc"), 3u);
  EXPECT_EQ(g.append(""), 3u);
  EXPECT_EQ(g.append("de"), 5u);
  EXPECT_EQ(g.text(), "abcde");
}

TEST(gcode_buffer_test, append_bytes_stops_at_a_zero_byte) {
  GCode g;
  const char bytes[] = {'O', 'K', 0, 'X', 'Y'};
  EXPECT_EQ(g.appendBytes(bytes, 5), 2u);
  EXPECT_EQ(g.text(), "OK");
  // A null source or a count of 0 answers 0 although the buffer still holds two bytes; a leading
  // zero byte answers the unchanged size instead.
  EXPECT_EQ(g.appendBytes(nullptr, 3), 0u);
  EXPECT_EQ(g.appendBytes("Z", 0), 0u);
  EXPECT_EQ(g.appendBytes("\0Z", 2), 2u);  // nothing before the zero byte
  EXPECT_EQ(g.text(), "OK");
}

TEST(gcode_buffer_test, get_line_swallows_terminators_and_waits_for_a_complete_line) {
  GCode g;
  g.append("G1 X1\r\n\r\nG1 X2");
  char line[64];
  ASSERT_EQ(g.getLine(line, sizeof line), 5u);
  EXPECT_STREQ(line, "G1 X1");
  EXPECT_EQ(g.lastLineStart(), 0u);
  // The line takes 5 bytes and the two CR LF pairs after it 4, so the blank line is swallowed by
  // the same call.
  EXPECT_EQ(g.readPos(), 9u);  // on the G of the second line
  EXPECT_EQ(g.getLine(line, sizeof line), 0u);
  EXPECT_EQ(g.readPos(), 9u);
  g.append("\n");
  ASSERT_EQ(g.getLine(line, sizeof line), 5u);
  EXPECT_STREQ(line, "G1 X2");
  EXPECT_EQ(g.lastLineStart(), 9u);
  EXPECT_EQ(g.readPos(), g.size());
  EXPECT_EQ(g.getLine(line, sizeof line), 0u);
}

TEST(gcode_buffer_test, get_line_limits_and_leading_terminators) {
  struct Case {
    const char* text;
    // Counts the closing zero byte as well: "G1 X1" has 5 characters, so 6 is the smallest limit
    // that lets it through.
    uint32_t limit;
    uint32_t length;     // answered
    uint32_t readPos;    // afterwards
    const char* line;    // written, when length > 0
  };
  const Case cases[] = {
      {"G1 X1\n", 4, 0, 0, nullptr},   // does not fit: cursor stays
      {"G1 X1\n", 5, 0, 0, nullptr},   // the terminator needs a byte too
      {"G1 X1\n", 6, 5, 6, "G1 X1"},
      {"\r\n\nG1\n", 64, 0, 3, nullptr},  // leading terminators skipped, 0 answered
      {"\rok\n", 64, 0, 1, nullptr},
      {"abc", 64, 0, 0, nullptr},      // no terminator
      {"", 64, 0, 0, nullptr},
      {"a\rb\n", 64, 1, 2, "a"},       // CR alone ends a line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GCode g;
    g.append(c.text);
    // One byte more than getLine is told about; the '#' in it must survive.
    std::vector<char> dst(c.limit + 1, '#');
    EXPECT_EQ(g.getLine(dst.data(), c.limit), c.length);
    EXPECT_EQ(g.readPos(), c.readPos);
    if (c.line) {
      EXPECT_STREQ(dst.data(), c.line);
    }
    EXPECT_EQ(dst[c.limit], '#');  // never writes past the limit
  }
  GCode g;
  g.append("x\n");
  EXPECT_EQ(g.getLine(nullptr, 10), 0u);
  EXPECT_EQ(g.readPos(), 0u);
}

TEST(gcode_buffer_test, read_bytes_in_packets) {
  GCode g;
  std::string text(10000, 'a');
  g.append(text.c_str());
  std::vector<char> packet(8192);
  EXPECT_EQ(g.readBytes(packet.data(), 8192), 8192u);
  // 10000 - 8192 leaves 1808, a short packet; the next call answers 0 at the end of the text.
  EXPECT_EQ(g.readBytes(packet.data(), 8192), 1808u);
  EXPECT_EQ(g.readBytes(packet.data(), 8192), 0u);
  EXPECT_EQ(g.readPos(), 10000u);
  g.rewind();
  EXPECT_EQ(g.readBytes(nullptr, 10), 0u);
  EXPECT_EQ(g.readBytes(packet.data(), 0), 0u);
  EXPECT_EQ(g.readPos(), 0u);
  EXPECT_EQ(g.lastLineStart(), 10001u);
}

TEST(gcode_buffer_test, a_copy_keeps_its_own_cursor) {
  GCode g;
  g.append("one\ntwo\n");
  char line[16];
  g.getLine(line, sizeof line);
  GCode copy = g;
  EXPECT_EQ(copy.readPos(), g.readPos());
  EXPECT_EQ(copy.lastLineStart(), g.lastLineStart());
  ASSERT_EQ(copy.getLine(line, sizeof line), 3u);
  EXPECT_STREQ(line, "two");
  // Just past "one\n", where g's own getLine left it; the copy reading "two" has not moved it.
  EXPECT_EQ(g.readPos(), 4u);
}

}  // namespace
