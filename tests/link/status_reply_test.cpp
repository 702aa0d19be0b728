/*
 * Pins how a printer's reply turns into a status text, with no port or thread involved. A reply
 * goes through getResponseMessage, which yields a state number, a message and a flag that says
 * whether there is a message; getStatusMessage covers the step from number to message alone.
 * Whether the last upload ended with E0 is passed in as an argument, because it changes the
 * meaning of state 9511. The last test checks the text helpers separately, including the empty
 * inputs on which they differ.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/status_reply.h"
#include "link/text_operations.h"
#include "state/print_context.h"
#include "support/wide.h"

namespace {

using namespace jex;
using jex::test::U8;

// The rows sit on both sides of the gaps between known numbers: 9502 is "Heating" but 9503 is
// "Error", and 10000 is "Error" while 10001 and INT32_MAX are "Done". An unknown or negative state
// still yields a message. Of these rows, just 10 and 9511 mark the job completed.
TEST(StatusReplyTest, status_table_covers_every_row_and_boundary) {
  const std::string completed = "{\"Status\": \"Completed\"}";
  struct Case {
    int32_t state;
    std::string message;
    int32_t completed;
  } cases[] = {
      {0, "Preparing", 0},   {9500, "Preparing", 0}, {1, "Heating", 0},      {9501, "Heating", 0},
      {9502, "Heating", 0},  {2, "Printing", 0},     {11, "Printing", 0},    {9505, "Printing", 0},
      {9512, "Printing", 0}, {5, "Cooling", 0},      {6, "Cooling", 0},      {9506, "Cooling", 0},
      {9507, "Cooling", 0},  {7, "Ending", 0},       {9508, "Ending", 0},    {9602, "Ending", 0},
      {8, "Done", 0},        {9, "Done", 0},         {9509, "Done", 0},      {9510, "Done", 0},
      {10, completed, 1},    {12, "Stopping", 0},    {9511, completed, 1},   {9601, "Pause", 0},
      {9700, "Busy", 0},     {9800, "Busy", 0},      {9801, "Busy", 0},      {10001, "Done", 0},
      {INT32_MAX, "Done", 0}, {3, "Error", 0},       {4, "Error", 0},        {13, "Error", 0},
      {9499, "Error", 0},    {9503, "Error", 0},     {9504, "Error", 0},     {9513, "Error", 0},
      {9600, "Error", 0},    {9603, "Error", 0},     {9699, "Error", 0},     {9701, "Error", 0},
      {9799, "Error", 0},    {9802, "Error", 0},     {10000, "Error", 0},    {-1, "Error", 0},
      {INT32_MIN, "Error", 0},
  };
  for (const auto& c : cases) {
    StatusInterpretation out;
    getStatusMessage(c.state, false, &out);
    EXPECT_EQ(U8(out.message), c.message) << c.state;
    EXPECT_EQ(out.hasMessage, 1) << c.state;
    EXPECT_EQ(out.completed, c.completed) << c.state;
  }
  // With its closing zero this text takes 24 characters, which is what a caller's buffer needs to
  // receive it uncut.
  EXPECT_EQ(completed.size(), 23u);
}

// The same number gives opposite results depending on the stored upload error. The comparison is
// with the whole text, so "E01" does not count as E0 and 9511 completes the job again.
TEST(StatusReplyTest, state_9511_after_an_e0_upload_is_a_printing_error) {
  PrintContext context;
  context.lastFirmwareError.assign("E0");
  StatusInterpretation out;
  getStatusMessage(9511, isLastErrorE0(context), &out);
  EXPECT_EQ(U8(out.message), "Error - Printing");
  EXPECT_EQ(out.completed, 0);
  context.lastFirmwareError.assign("E01");  // only exactly E0 counts
  StatusInterpretation other;
  getStatusMessage(9511, isLastErrorE0(context), &other);
  EXPECT_EQ(other.completed, 1);
}

// For "ok\nj:2,1,3" the second line is chosen, "j:" is removed and the piece before the first
// comma, "2", becomes the state. Among the error marks "E5$" wins over "e:525", which wins over
// "E4$", wherever they stand together here. The state stays 0 when no number was read, which is
// also the number of "Preparing", so hasMessage has to be checked first.
TEST(StatusReplyTest, replies_are_parsed_by_the_line_that_holds_j) {
  struct Case {
    const char* reply;
    int32_t hasMessage;
    std::string message;
    int32_t state;
  } cases[] = {
      {"j:10", 1, "{\"Status\": \"Completed\"}", 10},
      {"j:9511,0", 1, "{\"Status\": \"Completed\"}", 9511},
      {"j:0", 1, "Preparing", 0},
      {"ok\nj:2,1,3", 1, "Printing", 2},
      {"xx j:7", 0, "", 0},                   // text before "j:" stays and spoils the number
      {"j:9511\r\n", 0, "", 0},               // the carriage return stays in the piece
      {"j:abc,1", 0, "", 0},
      {"j:,5", 0, "", 0},                     // the comma is the first character
      {"j:", 0, "", 0},                       // no digits at all
      {"j:99999999999", 0, "", 0},            // beyond 32 bits
      {"ok", 0, "", 0},
      {"", 0, "", 0},
      {"E4$", 1, "Ending", 0},
      {"E4$E5$", 1, "No Cartridge", 0},
      {"E4$ e:525", 1, "Error", 0},
      {"E5$ e:525", 1, "No Cartridge", 0},
      {"Error", 0, "", 0},
      {"j:5 done", 0, "", 0},                 // an "e" makes it an error reply
  };
  for (const auto& c : cases) {
    // A new object for each row keeps a message or number from an earlier reply from showing up in
    // a row that sets none.
    StatusInterpretation out;
    getResponseMessage(c.reply, false, &out);
    EXPECT_EQ(out.hasMessage, c.hasMessage) << c.reply;
    EXPECT_EQ(U8(out.message), c.message) << c.reply;
    EXPECT_EQ(out.stateNumber, c.state) << c.reply;
  }
}

// Splitting keeps empty pieces, so even an empty text gives one piece. isAllDigits accepts an
// empty text while DigitsToInt32 refuses it, so the digit check alone does not prove there is a
// number. Conversion also refuses 2147483648, one past the largest 32-bit value, instead of
// wrapping.
TEST(text_operations_test, split_replace_digits) {
  EXPECT_EQ(splitString("a\nb\n\nc", "\n"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(splitString("a\n", "\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(splitString("", "\n"), (std::vector<std::string>{""}));
  std::string text = "x j: j:";
  EXPECT_TRUE(replaceFirst(text, "j:", ""));
  EXPECT_EQ(text, "x  j:");
  EXPECT_FALSE(replaceFirst(text, "zz", "y"));
  EXPECT_TRUE(isAllDigits(""));
  EXPECT_TRUE(isAllDigits("0123"));
  EXPECT_FALSE(isAllDigits("12a"));
  EXPECT_FALSE(isAllDigits("-1"));
  EXPECT_EQ(DigitsToInt32("2147483647"), INT32_MAX);
  EXPECT_FALSE(DigitsToInt32("2147483648").has_value());
  EXPECT_FALSE(DigitsToInt32("").has_value());
}

}  // namespace
