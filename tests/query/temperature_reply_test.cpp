#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "query/cartridge_reply.h"
#include "query/temperature_reply.h"
#include "state/cartridge_info.h"

namespace {

using namespace jex;

struct Slot {
  std::unique_ptr<CartridgeInfo> record;
};

// A PLA record (45/190/190) as a cartridge reply leaves it.
void MakePla(Slot& slot) {
  ParseCartridgeReply("w:1,XXP0G", &slot.record);
  ASSERT_NE(slot.record, nullptr);
}

TEST(query_test, temperature_reply_sets_nozzle_and_bed) {
  Slot slot;
  MakePla(slot);
  ParseTemperatureReply("{\"nozzle\":\"200\",\"bed\":\"60\"}", &slot.record);
  EXPECT_EQ(slot.record->extruderTemperature, 200);
  EXPECT_EQ(slot.record->preheatTemperature, 200);
  EXPECT_EQ(slot.record->bedTemperature, 60);
  EXPECT_EQ(slot.record->temperatureInfo, "M104 S200\nM109 S200\nM190 S60");
  // The rest of the record is the cartridge reply's.
  EXPECT_STREQ(slot.record->name, "PLA");
  EXPECT_STREQ(slot.record->color, "#00FF0080");
}

TEST(query_test, temperature_reply_marker_rules) {
  struct Case {
    const char* reply;
    int32_t extruder, preheat, bed;
    const char* info;
  } cases[] = {
      // No nozzle begin marker: the default text, numbers untouched.
      {"ok", 190, 190, 45, "M104 S210\nM109 S210\nM190 S90"},
      {"", 190, 190, 45, "M104 S210\nM109 S210\nM190 S90"},
      {"{\"bed\":\"60\"}", 190, 190, 45, "M104 S210\nM109 S210\nM190 S90"},
      // Nozzle begin without the nozzle end: the nozzle runs to the bed end marker.
      {"{\"nozzle\":\"215\"}", 215, 215, 45, "M104 S215\nM109 S215\n"},
      // ... or to the end of the reply.
      {"{\"nozzle\":\"220", 220, 220, 45, "M104 S220\nM109 S220\n"},
      // Both nozzle markers, no bed begin marker: the bed text stays "90".
      {"{\"nozzle\":\"205\",\"plate\":\"50\"}", 205, 205, 45, "M104 S205\nM109 S205\nM190 S90"},
      // Bed begin without the bed end marker.
      {"{\"nozzle\":\"205\",\"bed\":\"50\"", 205, 205, 45, "M104 S205\nM109 S205\nM190 S90"},
      // Markers are found at their first occurrence in the whole reply: here the
      // first "\"," comes before the nozzle, so the nozzle text is empty and its
      // number unreadable; the bed text runs to the one "\"}".
      {"{\"bed\":\"60\",\"nozzle\":\"200\"}", 190, 190, 60, "M104 S\nM109 S\nM190 S60\",\"nozzle\":\"200"},
      // Text around the numbers: the text goes to the log lines, the number is
      // read up to the first character that does not fit.
      {"{\"nozzle\":\" 230C\",\"bed\":\"+70 deg\"}", 230, 230, 70, "M104 S 230C\nM109 S 230C\nM190 S+70 deg"},
  };
  for (const Case& c : cases) {
    Slot slot;
    MakePla(slot);
    ParseTemperatureReply(c.reply, &slot.record);
    EXPECT_EQ(slot.record->extruderTemperature, c.extruder) << c.reply;
    EXPECT_EQ(slot.record->preheatTemperature, c.preheat) << c.reply;
    EXPECT_EQ(slot.record->bedTemperature, c.bed) << c.reply;
    EXPECT_EQ(slot.record->temperatureInfo, c.info) << c.reply;
  }
}

TEST(query_test, temperature_reply_reads_numbers_with_base_zero) {
  struct Case {
    const char* text;
    int32_t expected;  // 190 (the PLA value) when the text is unreadable
  } cases[] = {
      {"200", 200},        {"0x10", 16},        {"0X1f", 31},       {"010", 8},
      {"08", 0},           {"0", 0},            {"0x", 0},          {"0xg", 0},
      {"-5", -5},          {"+7", 7},           {"\t\n 42", 42},    {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      // Unreadable: no digit, or a number beyond 32 bits. The fields keep their values.
      {"", 190},           {"abc", 190},        {"-", 190},         {" x1", 190},
      {"2147483648", 190}, {"-2147483649", 190}, {"99999999999999999999", 190},
      {"0x100000000", 190},
  };
  for (const Case& c : cases) {
    Slot slot;
    MakePla(slot);
    std::string reply = std::string("{\"nozzle\":\"") + c.text + "\",\"bed\":\"" + c.text + "\"}";
    ParseTemperatureReply(reply.c_str(), &slot.record);
    EXPECT_EQ(slot.record->extruderTemperature, c.expected) << c.text;
    EXPECT_EQ(slot.record->preheatTemperature, c.expected) << c.text;
    EXPECT_EQ(slot.record->bedTemperature, c.expected == 190 ? 45 : c.expected) << c.text;
    EXPECT_EQ(slot.record->temperatureInfo,
              std::string("M104 S") + c.text + "\nM109 S" + c.text + "\nM190 S" + c.text)
        << c.text;
  }
}

TEST(query_test, temperature_reply_without_a_record_or_reply_changes_nothing) {
  std::unique_ptr<CartridgeInfo> empty;
  ParseTemperatureReply("{\"nozzle\":\"200\",\"bed\":\"60\"}", &empty);
  EXPECT_EQ(empty, nullptr);
  ParseTemperatureReply("{\"nozzle\":\"200\",\"bed\":\"60\"}", nullptr);
  Slot slot;
  MakePla(slot);
  ParseTemperatureReply(nullptr, &slot.record);
  EXPECT_EQ(slot.record->extruderTemperature, 190);
  EXPECT_EQ(slot.record->temperatureInfo, "M104 S210\nM109 S210\nM190 S90");
}

TEST(query_test, temperature_reply_of_127_garbage_bytes) {
  std::string reply;
  for (int i = 0; i < 127; ++i) reply += static_cast<char>(1 + (i * 37) % 255);
  Slot slot;
  MakePla(slot);
  ParseTemperatureReply(reply.c_str(), &slot.record);
  EXPECT_EQ(slot.record->extruderTemperature, 190);
  EXPECT_EQ(slot.record->bedTemperature, 45);
  // A zero byte ends the reply: nothing behind it is read.
  const char withZeroBytes[] = "{\"nozzle\":\"2\0" "00\",\"bed\":\"60\"}";
  const std::string withZero(withZeroBytes, sizeof withZeroBytes - 1);
  ParseTemperatureReply(withZero.c_str(), &slot.record);
  EXPECT_EQ(slot.record->extruderTemperature, 2);
  EXPECT_EQ(slot.record->bedTemperature, 45);
  EXPECT_EQ(slot.record->temperatureInfo, "M104 S2\nM109 S2\n");
  // Markers hidden among garbage are still found; a long nozzle text is kept whole.
  std::string hidden = std::string(40, '\x7f') + "\"nozzle\":\"" + std::string(60, '9') + "\"}";
  ParseTemperatureReply(hidden.c_str(), &slot.record);
  EXPECT_EQ(slot.record->extruderTemperature, 2);  // too large to read: kept
  EXPECT_EQ(slot.record->temperatureInfo, "M104 S" + std::string(60, '9') + "\nM109 S" + std::string(60, '9') + "\n");
}

}  // namespace
