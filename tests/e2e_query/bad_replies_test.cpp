// Cartridge and temperature replies the firmware should never send, end to end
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
