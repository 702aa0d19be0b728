#include <gtest/gtest.h>

#include <map>
#include <string>

#include "query/cartridge_reply.h"
#include "state/cartridge_info.h"

namespace {

using namespace jex;

// Owns what ParseCartridgeReply leaves in a slot.
struct Slot {
  CartridgeInfo* record = nullptr;
  ~Slot() { delete record; }
};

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

}  // namespace
