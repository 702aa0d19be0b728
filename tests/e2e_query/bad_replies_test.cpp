// Cartridge and temperature replies the firmware should never send, and
// cartridge replies of both extruders in their less usual shapes, end to end
// through the capabilities query: no crash, and the answers the rules give.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <string>

#include "api/hresult.h"
#include "query_session.h"
#include "state/cartridge_info.h"
#include "support/wide.h"

namespace jex {
namespace {

using namespace test;

// A literal with its zero bytes.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

jex::sim::Fault ReplyAt(jex::sim::Event event, std::string text) {
  jex::sim::Fault fault;
  fault.kind = jex::sim::FaultKind::Reply;
  fault.at = event;
  fault.text = std::move(text);
  return fault;
}

// 127 bytes without a zero byte, control and high bytes among them, that
// begin with none of the reply prefixes.
std::string Garbage127() {
  std::string bytes;
  for (int i = 0; bytes.size() < 127; ++i) bytes += static_cast<char>(1 + (i * 37) % 255);
  return bytes;
}

jex::sim::Fault GarbageAt(jex::sim::Event event) {
  jex::sim::Fault fault;
  fault.kind = jex::sim::FaultKind::Garbage;
  fault.at = event;
  fault.text = Garbage127();
  return fault;
}

TEST(BadReplies, CartridgeReplies) {
  PrinterRig rig("duo");
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  PrintContext& context = printer.get();
  using jex::sim::Event;

  // No "w:1," or "w:2," prefix and nothing cached: S_OK and nothing written.
  rig.sim().setFaults({ReplyAt(Event::CartridgeQuery, "ok")});
  Answer answer = Ask(&printer.context, kCapabilitiesKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, u"");
  EXPECT_EQ(context.cartridge1, nullptr);
  std::string log = rig.Log();
  EXPECT_NE(log.find("Query() Printer.3DPrint:GetDeviceCapabilities: Could not query the cartridge state\n"),
            std::string::npos);
  EXPECT_NE(log.find("Query() Config could not be found in map!\n"), std::string::npos);

  // A zero byte ends the reply: the codes behind it are not there.
  rig.sim().setFaults({ReplyAt(Event::CartridgeQuery, Bytes("w:1,XX\0A1B"))});
  answer = Ask(&printer.context, kCapabilitiesKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(XmlProblems(rig.dir(), answer.text), "");
  ASSERT_NE(context.cartridge1, nullptr);
  EXPECT_STREQ(context.cartridge1->name, "Unknown");
  EXPECT_STREQ(context.cartridge1->color, "#FFFFFF");
  EXPECT_EQ(context.cartridge1->digitHundreds, -4800);
  const std::string merged = U8(answer.text);
  EXPECT_NE(merged.find("<psk:DisplayName>Primary Extruder: JEX Unknown</psk:DisplayName>"), std::string::npos);
  EXPECT_NE(merged.find("<psk3d:MaterialColor>#FFFFFF</psk3d:MaterialColor>"), std::string::npos);

  // A second extruder reported first, with a huge number as its text: only
  // the first 14 characters count; the first extruder's record stays.
  rig.sim().setFaults({ReplyAt(Event::CartridgeQuery, "w:2,XXV9" + std::string(200, '9'))});
  answer = Ask(&printer.context, kCapabilitiesKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(XmlProblems(rig.dir(), answer.text), "");
  ASSERT_NE(context.cartridge2, nullptr);
  EXPECT_STREQ(context.cartridge2->name, "PVA");
  EXPECT_STREQ(context.cartridge2->color, "#FFFFFF");
  EXPECT_EQ(context.cartridge2->digitHundreds, 900);
  EXPECT_STREQ(context.cartridge1->name, "Unknown");
  const std::string both = U8(answer.text);
  EXPECT_NE(both.find("<psk:DisplayName>Second Extruder: JEX PVA</psk:DisplayName>"), std::string::npos) << both;
  EXPECT_NE(both.find("Primary Extruder: JEX Unknown"), std::string::npos);

  // 127 bytes of garbage fill the reply buffer: not a cartridge reply, so the
  // last merged text is the answer.
  rig.sim().setFaults({GarbageAt(Event::CartridgeQuery)});
  answer = Ask(&printer.context, kCapabilitiesKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(U8(answer.text), both);
  EXPECT_STREQ(context.cartridge2->name, "PVA");
  EXPECT_EQ(rig.sim().counters().cartridgeQueries, 4u);
}

// A reply that reports both extruders: each line fills its own record, in the
// order of the lines, whatever the line ends, the lines between, or where the
// 127-byte reply buffer cuts the reply.
TEST(BadReplies, CartridgeRepliesOfBothExtruders) {
  PrinterRig rig("duo");
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  PrintContext& context = printer.get();
  using jex::sim::Event;
  struct Case {
    const char* what;
    const char* lineEnd;
    std::string reply;  // empty: the printer's own reply for its cartridges A1K and P1G
    const char* first[2];   // name and colour of cartridge1
    const char* second[2];  // the same of cartridge2
    bool secondFirst;       // the log names cartridge 2 before cartridge 1
  };
  const Case cases[] = {
      {"CR LF line ends", "\r\n", "", {"ABS", "#000000"}, {"PLA", "#00FF0080"}, false},
      {"second extruder first", "\n", "w:2,XXV1B\nw:1,XXF0R", {"Flexible", "#FF0000"}, {"PVA", "#0000FF"}, true},
      {"other lines between", "\n", "ok\nw:1,XX-0K\nE0\n\nw:2,XXA1Y\nok", {"No Cartridge", "#000000"},
       {"ABS", "#FFFF00"}, false},
      // 10 + 113 bytes, then the second line: the buffer keeps "w:2," only.
      {"second line cut by the reply buffer", "\n", "w:1,XXP1B\n;" + std::string(111, '.') + "\nw:2,XXA1K",
       {"PLA", "#0000FF80"}, {"Unknown", "#FFFFFF"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.sim().change([&](jex::sim::Settings& settings) {
      settings.cartridges = {{'A', '1', 'K'}, {'P', '1', 'G'}};
      settings.lineEnd = c.lineEnd;
    });
    rig.sim().setFaults(c.reply.empty() ? std::vector<jex::sim::Fault>{}
                                        : std::vector<jex::sim::Fault>{ReplyAt(Event::CartridgeQuery, c.reply)});
    const size_t logBefore = rig.Log().size();
    const Answer answer = Ask(&printer.context, kCapabilitiesKey);
    EXPECT_EQ(answer.result, S_OK);
    EXPECT_EQ(XmlProblems(rig.dir(), answer.text), "");
    ASSERT_NE(context.cartridge1, nullptr);
    ASSERT_NE(context.cartridge2, nullptr);
    EXPECT_STREQ(context.cartridge1->name, c.first[0]);
    EXPECT_STREQ(context.cartridge1->color, c.first[1]);
    EXPECT_STREQ(context.cartridge2->name, c.second[0]);
    EXPECT_STREQ(context.cartridge2->color, c.second[1]);
    const std::string merged = U8(answer.text);
    const std::string second = Between(merged, "<psk3dx:Material2>", "</psk3dx:Material2>");
    EXPECT_NE(second.find(std::string("Second Extruder: JEX ") + c.second[0]), std::string::npos) << merged;
    EXPECT_NE(second.find(std::string("<psk3d:MaterialColor>") + c.second[1] + "<"), std::string::npos) << merged;
    const std::string log = rig.Log().substr(logBefore);
    const size_t line1 = log.find("AsyncQueryPrintInfoCommand() Cartridge 1 name: '" + std::string(c.first[0]) +
                                  "', color: '" + c.first[1] + "'\n");
    const size_t line2 = log.find("AsyncQueryPrintInfoCommand() Cartridge 2 name: '" + std::string(c.second[0]) +
                                  "', color: '" + c.second[1] + "'\n");
    ASSERT_NE(line1, std::string::npos) << log;
    ASSERT_NE(line2, std::string::npos) << log;
    EXPECT_EQ(line2 < line1, c.secondFirst) << log;
  }
}

struct TemperatureCase {
  const char* what;
  std::string reply;  // empty: the usual reply after 127 bytes of garbage
  int extruder;
  int bed;
  const char* info;
};

TEST(BadReplies, TemperatureReplies) {
  PrinterRig rig("professional");
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  PrintContext& context = printer.get();
  using jex::sim::Event;
  // The sample printer's cartridge is PLA: 190 and 45 by the material table.
  const TemperatureCase cases[] = {
      {"no markers", "{}", 190, 45, "M104 S210\nM109 S210\nM190 S90"},
      {"no nozzle end", "{\"nozzle\":\"200\"}", 200, 45, "M104 S200\nM109 S200\n"},
      {"huge numbers", "{\"nozzle\":\"99999999999999999999\",\"bed\":\"-99999999999\"}", 190, 45,
       "M104 S99999999999999999999\nM109 S99999999999999999999\nM190 S-99999999999"},
      {"zero byte", Bytes("{\"nozzle\":\"205\0\",\"bed\":\"60\"}"), 205, 45, "M104 S205\nM109 S205\n"},
      {"garbage", "", 190, 45, "M104 S210\nM109 S210\nM190 S90"},
  };
  for (const TemperatureCase& row : cases) {
    SCOPED_TRACE(row.what);
    rig.sim().setFaults({row.reply.empty() ? GarbageAt(Event::TemperatureQuery)
                                           : ReplyAt(Event::TemperatureQuery, row.reply)});
    const Answer answer = Ask(&printer.context, kCapabilitiesKey);
    EXPECT_EQ(answer.result, S_OK);
    EXPECT_EQ(XmlProblems(rig.dir(), answer.text), "");
    ASSERT_NE(context.cartridge1, nullptr);
    EXPECT_EQ(context.cartridge1->extruderTemperature, row.extruder);
    EXPECT_EQ(context.cartridge1->preheatTemperature, row.extruder);
    EXPECT_EQ(context.cartridge1->bedTemperature, row.bed);
    EXPECT_EQ(context.cartridge1->temperatureInfo, row.info);
    const std::string merged = U8(answer.text);
    EXPECT_EQ(Between(merged, "<psk3dx:extrudertemperature>", "</"), std::to_string(row.extruder));
    EXPECT_EQ(Between(merged, "<psk3dx:platformtemperature>", "</"), std::to_string(row.bed));
    const std::string display =
        "Primary Extruder: JEX PLA(" + std::to_string(row.extruder) + "*C/" + std::to_string(row.bed) + "*C)";
    EXPECT_NE(merged.find(display), std::string::npos) << display;
  }
}

}  // namespace
}  // namespace jex
#endif
