/*
 * Checks how a printer's cartridge reply becomes a CartridgeInfo record, first from one line and
 * then from whole replies. The single-line tests give ParseCartridgeReply a Slot and compare the
 * record's name, colour, temperatures and digit value with values written out here. The later
 * tests give ReadCartridgeReply one slot per extruder and check the returned line count and both
 * slots; the table of whole replies also checks the callback order gathered in linesReadOrder, a
 * shared vector that must be cleared before each case.
 */
#include <gtest/gtest.h>

#include <memory>
#include <map>
#include <string>
#include <vector>

#include "query/cartridge_reply.h"
#include "state/cartridge_info.h"

namespace {

using namespace jex;

// Owns what ParseCartridgeReply leaves in a slot.
struct Slot {
  std::unique_ptr<CartridgeInfo> record;
};

// Places the three codes at positions 2, 3 and 4 of the cartridge text, which starts after the
// comma: Reply('A', '1', 'B') gives "w:1,XXA1B". Callers use c_str() on the temporary, which lives
// until the parse call has returned.
std::string Reply(char material, char digit, char color) {
  std::string reply = "w:1,XX";
  reply += material;
  reply += digit;
  reply += color;
  return reply;
}

TEST(query_test, cartridge_reply_reads_material_digit_and_colour) {
  Slot slot;
  ParseCartridgeReply("w:1,XXA1B", &slot.record);
  ASSERT_NE(slot.record, nullptr);
  const CartridgeInfo& c = *slot.record;
  EXPECT_EQ(c.present, 1);
  EXPECT_STREQ(c.name, "ABS");
  EXPECT_STREQ(c.materialType, "#psk3d:ABS");
  EXPECT_STREQ(c.color, "#0000FF");
  EXPECT_EQ(c.bedTemperature, 90);
  EXPECT_EQ(c.extruderTemperature, 210);
  EXPECT_EQ(c.preheatTemperature, 210);
  EXPECT_EQ(c.digitHundreds, 100);
  // M104 carries the preheat temperature, M109 the extruder temperature and M190 the bed
  // temperature. The first two are both 210 here; only the flexible row in the next test, with 210
  // and 235, tells them apart.
  EXPECT_EQ(c.temperatureInfo, "M104 S210\nM109 S210\nM190 S90\n");
}

TEST(query_test, cartridge_reply_material_table_over_every_code) {
  struct Expected {
    uint8_t present;
    const char* name;
    const char* materialType;
    int32_t bed, extruder, preheat;
    const char* info;
  };
  // A code outside the table still counts as a present cartridge and gets the ABS temperatures;
  // only '-' gives present 0.
  const Expected unknown{1, "Unknown", "Unknown", 90, 210, 210, "M104 S210\nM109 S210\nM190 S90\n"};
  const std::map<char, Expected> table = {
      {'-', {0, "No Cartridge", "No Cartridge", 0, 0, 0, "M104 S0\nM109 S0\nM190 S0\n"}},
      {'A', {1, "ABS", "#psk3d:ABS", 90, 210, 210, "M104 S210\nM109 S210\nM190 S90\n"}},
      {'F', {1, "Flexible", "#psk3d:TPE", 70, 235, 210, "M104 S210\nM109 S235\nM190 S70\n"}},
      {'P', {1, "PLA", "#psk3d:PLA", 45, 190, 190, "M104 S190\nM109 S190\nM190 S45\n"}},
      {'V', {1, "PVA", "#psk3d:PVA", 45, 190, 190, "M104 S190\nM109 S190\nM190 S45\n"}},
  };
  // Every byte but zero (a zero ends the reply; see the short-reply test).
  for (int code = 1; code < 256; ++code) {
    // Where char is signed, codes from 128 up turn negative. The map's keys are char too, so the
    // lookup stays consistent and these codes take the unknown row, as does a lower-case 'a'.
    const char material = static_cast<char>(code);
    auto found = table.find(material);
    const Expected& e = found == table.end() ? unknown : found->second;
    Slot slot;
    ParseCartridgeReply(Reply(material, '0', 'K').c_str(), &slot.record);
    ASSERT_NE(slot.record, nullptr) << code;
    const CartridgeInfo& c = *slot.record;
    EXPECT_EQ(c.present, e.present) << code;
    EXPECT_STREQ(c.name, e.name) << code;
    EXPECT_STREQ(c.materialType, e.materialType) << code;
    EXPECT_EQ(c.bedTemperature, e.bed) << code;
    EXPECT_EQ(c.extruderTemperature, e.extruder) << code;
    EXPECT_EQ(c.preheatTemperature, e.preheat) << code;
    EXPECT_EQ(c.temperatureInfo, e.info) << code;
    // The PLA suffix belongs to "P" alone.
    EXPECT_STREQ(c.color, material == 'P' ? "#00000080" : "#000000") << code;
  }
}

TEST(query_test, cartridge_reply_colour_table_over_every_code) {
  const std::map<char, const char*> table = {
      {'1', "#808080"}, {'2', "#FF0000"}, {'R', "#FF0000"}, {'4', "#006A4E"}, {'5', "#FF2965"},
      {'6', "#4682B4"}, {'7', "#F18143"}, {'8', "#F2F3F2"}, {'A', "#800080"}, {'V', "#800080"},
      {'B', "#0000FF"}, {'C', "#A700AA"}, {'D', "#DCEDB9"}, {'E', "#96BF67"}, {'F', "#FFD700"},
      {'G', "#00FF00"}, {'P', "#00FF00"}, {'H', "#83F52C"}, {'I', "#E6EBEB"}, {'J', "#CFFF04"},
      {'K', "#000000"}, {'L', "#EE82EE"}, {'M', "#421C52"}, {'N', "#FA6D31"}, {'O', "#FFFF00"},
      {'Y', "#FFFF00"}, {'Q', "#F28500"}, {'T', "#F28500"}, {'S', "#FFD300"}, {'U', "#298FF5"},
      {'X', "#BE335A"},
  };
  for (int code = 1; code < 256; ++code) {
    const char color = static_cast<char>(code);
    auto found = table.find(color);
    // A std::string, so that "80" can be appended for PLA and the comparison below is by
    // characters, not by pointer. A code missing from the table means white: 'Z' expects "#FFFFFF"
    // with 'A' and "#FFFFFF80" with 'P'.
    const std::string expected = found == table.end() ? "#FFFFFF" : found->second;
    for (char material : {'A', 'P'}) {
      Slot slot;
      ParseCartridgeReply(Reply(material, '0', color).c_str(), &slot.record);
      ASSERT_NE(slot.record, nullptr) << code;
      EXPECT_EQ(slot.record->color, material == 'P' ? expected + "80" : expected) << code << material;
    }
  }
}

TEST(query_test, cartridge_reply_pla_with_green_has_eight_digit_colour) {
  Slot slot;
  ParseCartridgeReply("w:1,XXP0G", &slot.record);
  ASSERT_NE(slot.record, nullptr);
  EXPECT_STREQ(slot.record->color, "#00FF0080");
  EXPECT_STREQ(slot.record->name, "PLA");
}

// The byte is not limited to '0' to '9': 'A' is 65, so (65 - 48) * 100 = 1700, and a space is 32,
// which gives -1600.
TEST(query_test, cartridge_reply_digit_hundreds_is_the_byte_minus_48_times_100) {
  struct Case {
    char digit;
    int32_t expected;
  } cases[] = {{'0', 0}, {'1', 100}, {'9', 900}, {'A', 1700}, {' ', -1600}};
  for (const Case& c : cases) {
    Slot slot;
    ParseCartridgeReply(Reply('A', c.digit, 'B').c_str(), &slot.record);
    ASSERT_NE(slot.record, nullptr);
    EXPECT_EQ(slot.record->digitHundreds, c.expected) << c.digit;
  }
}

// A missing digit reads as byte 0, hence (0 - 48) * 100 = -4800. A reply that ends early still
// makes a record from the codes it has: "w:1,XXP5" keeps PLA and 500, and its absent colour
// becomes white plus the PLA suffix.
TEST(query_test, cartridge_reply_short_texts_read_zero_bytes) {
  struct Case {
    const char* reply;
    const char* name;
    const char* color;
    int32_t digitHundreds;
  } cases[] = {
      // Two characters of cartridge text: material, digit and colour are zero bytes.
      {"w:1,XX", "Unknown", "#FFFFFF", -4800},
      {"w:1,", "Unknown", "#FFFFFF", -4800},
      {"w:1", "Unknown", "#FFFFFF", -4800},
      {"", "Unknown", "#FFFFFF", -4800},
      {"w:1,XXA", "ABS", "#FFFFFF", -4800},
      {"w:1,XXP5", "PLA", "#FFFFFF80", 500},
  };
  for (const Case& c : cases) {
    Slot slot;
    ParseCartridgeReply(c.reply, &slot.record);
    ASSERT_NE(slot.record, nullptr) << c.reply;
    EXPECT_STREQ(slot.record->name, c.name) << c.reply;
    EXPECT_STREQ(slot.record->color, c.color) << c.reply;
    EXPECT_EQ(slot.record->digitHundreds, c.digitHundreds) << c.reply;
  }
  Slot nullReply;
  ParseCartridgeReply(nullptr, &nullReply.record);
  ASSERT_NE(nullReply.record, nullptr);
  EXPECT_STREQ(nullReply.record->name, "Unknown");
}

TEST(query_test, cartridge_reply_reads_only_the_first_fourteen_characters) {
  // 127 bytes of reply: only positions 2 to 4 of the cartridge text matter, and
  // nothing beyond the reply's end is read.
  std::string reply = "w:2,XXV3Y" + std::string(118, 'Z');
  ASSERT_EQ(reply.size(), 127u);
  Slot slot;
  // The line names extruder 2, yet the record goes to whichever slot is passed in; choosing a slot
  // by number is the work of ReadCartridgeReply.
  ParseCartridgeReply(reply.c_str(), &slot.record);
  ASSERT_NE(slot.record, nullptr);
  EXPECT_STREQ(slot.record->name, "PVA");
  EXPECT_STREQ(slot.record->color, "#FFFF00");
  EXPECT_EQ(slot.record->digitHundreds, 300);
}

TEST(query_test, cartridge_reply_replaces_the_record_in_the_slot) {
  Slot slot;
  ParseCartridgeReply("w:1,XXA1B", &slot.record);
  ASSERT_NE(slot.record, nullptr);
  // Neither value is one that these two replies produce, so the '-' values found below show that
  // nothing carries over from the old record.
  slot.record->temperatureInfo = "changed by a temperature reply";
  slot.record->bedTemperature = 55;
  ParseCartridgeReply("w:1,XX-0K", &slot.record);
  ASSERT_NE(slot.record, nullptr);
  EXPECT_EQ(slot.record->present, 0);
  EXPECT_STREQ(slot.record->name, "No Cartridge");
  EXPECT_STREQ(slot.record->materialType, "No Cartridge");
  EXPECT_EQ(slot.record->bedTemperature, 0);
  EXPECT_EQ(slot.record->extruderTemperature, 0);
  EXPECT_EQ(slot.record->preheatTemperature, 0);
  EXPECT_EQ(slot.record->temperatureInfo, "M104 S0\nM109 S0\nM190 S0\n");
  // A null slot is ignored.
  ParseCartridgeReply("w:1,XXA1B", nullptr);
}

// What a whole cartridge reply (as the 127-byte reply buffer holds it) leaves
// in the two records, and the order in which its lines were read.
std::vector<std::string> linesReadOrder;

// Callback for ReadCartridgeReply. It adds an entry such as "1:ABS" using the record as it stands
// at the call, so two lines for one extruder leave two different entries.
void RecordLineRead(int extruder, const CartridgeInfo* record) {
  linesReadOrder.push_back(std::to_string(extruder) + ":" + (record ? record->name : "null"));
}

// N counts the literal's closing zero, so N - 1 drops that one and keeps zeros inside the text.
// Building the string from a plain pointer would stop at the first zero and lose the line behind
// it.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

TEST(query_test, cartridge_reply_every_line_updates_the_extruder_it_names) {
  // A reply the 127-byte buffer cut inside its second line: the cut line's
  // missing positions read as zero bytes.
  const std::string filler = "w:1,XXA1K\n; " + std::string(107, '.') + "\n";
  // The filler is 10 + 2 + 107 + 1 = 120 bytes, so the cut leaves seven bytes of the second line,
  // ending right after its material code. A filler of another length moves the cut, which the
  // assertion below catches.
  const std::string cut = (filler + "w:2,XXP1G\n").substr(0, 127);
  ASSERT_EQ(cut.substr(cut.size() - 7), "w:2,XXP");

  struct Expected {
    const char* name;  // nullptr: no record
    const char* color;
  };
  // linesRead is the expected return value and counts accepted lines, not filled slots: two lines
  // for extruder 1 give 2 while the second slot stays null.
  struct Case {
    const char* what;
    std::string reply;
    int linesRead;
    Expected first, second;
    std::vector<std::string> order;
  };
  // The accepted lines start with w or W, a colon, 1 or 2, and a comma. In the junk case a leading
  // space, extruder 3 and "w:22" without its comma each rule a line out, so PVA never appears in
  // the callback order. LF, CR and CR LF all end a line.
  const Case cases[] = {
      {"both lines", "w:1,XXA1K\nw:2,XXP1G\n", 2, {"ABS", "#000000"}, {"PLA", "#00FF0080"}, {"1:ABS", "2:PLA"}},
      {"only the second extruder", "w:2,XXV3Y\n", 1, {nullptr, nullptr}, {"PVA", "#FFFF00"}, {"2:PVA"}},
      {"second extruder first", "w:2,XXP1G\nw:1,XXF0R\n", 2, {"Flexible", "#FF0000"}, {"PLA", "#00FF0080"},
       {"2:PLA", "1:Flexible"}},
      {"CR LF line ends", "w:1,XXA1K\r\nw:2,XXP1G\r\n", 2, {"ABS", "#000000"}, {"PLA", "#00FF0080"},
       {"1:ABS", "2:PLA"}},
      {"CR line ends, capital W, no last line end", "W:1,XX-0K\rW:2,XXA1B", 2, {"No Cartridge", "#000000"},
       {"ABS", "#0000FF"}, {"1:No Cartridge", "2:ABS"}},
      {"second line cut by the reply limit", cut, 2, {"ABS", "#000000"}, {"PLA", "#FFFFFF80"}, {"1:ABS", "2:PLA"}},
      {"junk between and around", "ok\nw:1,XXA1K\n\nE0\n w:2,XXV1B\nw:3,XXV1B\nw:22XXV1B\nw:2,XXP1G\nok\n", 2,
       {"ABS", "#000000"}, {"PLA", "#00FF0080"}, {"1:ABS", "2:PLA"}},
      // A short line reads zero bytes past its end, not the next line's
      // prefix: "2" there would be the colour code for red.
      {"short first line", "w:1,X\nw:2,XXA1B\n", 2, {"Unknown", "#FFFFFF"}, {"ABS", "#0000FF"},
       {"1:Unknown", "2:ABS"}},
      {"the same extruder twice: the later line wins", "w:1,XXA1K\nw:1,XXP1G\n", 2, {"PLA", "#00FF0080"},
       {nullptr, nullptr}, {"1:ABS", "1:PLA"}},
      {"a zero byte ends the reply", Bytes("w:1,XXA1K\n\0w:2,XXP1G\n"), 1, {"ABS", "#000000"}, {nullptr, nullptr},
       {"1:ABS"}},
      {"no cartridge line", "ok\nw:3,XXA1K\n", 0, {nullptr, nullptr}, {nullptr, nullptr}, {}},
      {"empty reply", "", 0, {nullptr, nullptr}, {nullptr, nullptr}, {}},
  };
  // A null name expects an empty slot, and the colour is then ignored. ASSERT_NE returns from this
  // lambda only, so a missing record skips the reads through it while the caller still checks the
  // other slot.
  const auto check = [](const char* what, const char* slot, const std::unique_ptr<CartridgeInfo>& record,
                        const Expected& expected) {
    if (!expected.name) {
      EXPECT_EQ(record, nullptr) << what << ", " << slot;
      return;
    }
    ASSERT_NE(record, nullptr) << what << ", " << slot;
    EXPECT_STREQ(record->name, expected.name) << what << ", " << slot;
    EXPECT_STREQ(record->color, expected.color) << what << ", " << slot;
  };
  for (const Case& c : cases) {
    // Each case needs new slots: a reply leaves the slot it does not name alone, so an earlier
    // record would break the null checks.
    Slot first, second;
    linesReadOrder.clear();
    EXPECT_EQ(ReadCartridgeReply(c.reply, &first.record, &second.record, RecordLineRead), c.linesRead) << c.what;
    check(c.what, "cartridge1", first.record, c.first);
    check(c.what, "cartridge2", second.record, c.second);
    EXPECT_EQ(linesReadOrder, c.order) << c.what;
  }
}

TEST(query_test, cartridge_reply_keeps_the_record_a_reply_does_not_name) {
  Slot first, second;
  ASSERT_EQ(ReadCartridgeReply("w:1,XXA1K\nw:2,XXP1G\n", &first.record, &second.record), 2);
  CartridgeInfo* kept = first.record.get();
  kept->bedTemperature = 60;  // as a temperature reply leaves it

  // Only the second extruder reported: the first record is the same object.
  EXPECT_EQ(ReadCartridgeReply("w:2,XX-0K\n", &first.record, &second.record), 1);
  EXPECT_EQ(first.record.get(), kept);
  // An equal address alone could come from reused memory. A newly parsed ABS record would have 90
  // here, so 60 shows that the object itself survived.
  EXPECT_EQ(first.record->bedTemperature, 60);
  ASSERT_NE(second.record, nullptr);
  EXPECT_STREQ(second.record->name, "No Cartridge");

  // No line names an extruder: both records stay.
  CartridgeInfo* keptSecond = second.record.get();
  EXPECT_EQ(ReadCartridgeReply("ok\n", &first.record, &second.record), 0);
  EXPECT_EQ(first.record.get(), kept);
  EXPECT_EQ(second.record.get(), keptSecond);
}

}  // namespace
