// The keys that need no printer exchange, end to end: capacities, G-code,
// connect, disconnect, unknown keys and missing arguments.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <string>

#include "api/hresult.h"
#include "platform/serial.h"
#include "query_session.h"
#include "support/wide.h"

namespace jex {
namespace {

using namespace test;

TEST(QueryKeys, CapacitiesGCodeConnectDisconnectAndRefusals) {
  PrinterRig rig("plain");
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  const uint32_t commandsAtOpen = rig.sim().counters().commands;
  PrintContext& context = printer.get();
  const platform::Handle port = context.portHandle.load();
  ASSERT_NE(port, platform::kInvalidHandle);

  // A null output asks for the capacity, without printer traffic.
  const struct {
    const char16_t* key;
    uint32_t capacity;
  } capacities[] = {{kJobStatusKey, 128},   {kCapabilitiesKey, 65536}, {kCapabilitiesDataKey, 65536},
                    {kJobCancelKey, 1024},  {kGCodeKey, 1024},         {kConnectKey, 1024}};
  for (const auto& row : capacities) {
    uint32_t capacity = 7;
    EXPECT_EQ(Query(W(row.key), W(u""), nullptr, &capacity, &printer.context), S_OK) << U8(row.key);
    EXPECT_EQ(capacity, row.capacity) << U8(row.key);
  }

  Answer answer = Ask(&printer.context, kGCodeKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, u"N/A");
  answer = Ask(&printer.context, kConnectKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, u"Printer connect");
  EXPECT_EQ(context.portHandle.load(), port);

  // Unknown keys, the job-status key in lower case among them: E_FAIL, and
  // neither the output nor the capacity is touched.
  for (const char16_t* key : {u"\\printer.3dprint:jobstatus", u"", u"\\Printer.3DPrint:JobStatus ",
                              u"\\Printer.3DPrint:Job"}) {
    std::u16string output(16, u'x');
    uint32_t capacity = 16;
    EXPECT_EQ(Query(W(key), W(u""), W(output), &capacity, &printer.context), E_FAIL) << U8(key);
    EXPECT_EQ(output, std::u16string(16, u'x'));
    EXPECT_EQ(capacity, 16u);
  }

  // Missing arguments are refused, never followed.
  std::u16string output(16, u'x');
  uint32_t capacity = 16;
  void* noContext = nullptr;
  EXPECT_EQ(Query(nullptr, W(u""), W(output), &capacity, &printer.context), E_INVALIDARG);
  EXPECT_EQ(Query(W(kGCodeKey), W(u""), W(output), nullptr, &printer.context), E_INVALIDARG);
  EXPECT_EQ(Query(W(kGCodeKey), W(u""), W(output), &capacity, nullptr), E_INVALIDARG);
  EXPECT_EQ(Query(W(kGCodeKey), W(u""), W(output), &capacity, &noContext), E_INVALIDARG);
  EXPECT_EQ(Query(W(kJobStatusKey), nullptr, W(output), &capacity, &noContext), E_INVALIDARG);
  EXPECT_EQ(output, std::u16string(16, u'x'));
  EXPECT_EQ(rig.sim().counters().commands, commandsAtOpen);

  // With the port open, Disconnect closes it and answers without output.
  capacity = 0;
  EXPECT_EQ(Query(W(kDisconnectKey), W(u""), nullptr, &capacity, &printer.context), S_OK);
  EXPECT_EQ(capacity, 0u);
  EXPECT_EQ(context.portHandle.load(), platform::kInvalidHandle);
  // A second Disconnect finds the port closed.
  answer = Ask(&printer.context, kDisconnectKey);
  EXPECT_EQ(answer.capacity, 1024u);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, u"Printer Disconnect");
  // Connect does not open it again, and neither does a capabilities query.
  EXPECT_EQ(Ask(&printer.context, kConnectKey).text, u"Printer connect");
  answer = Ask(&printer.context, kCapabilitiesKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(XmlProblems(rig.dir(), answer.text), "");
  EXPECT_EQ(context.portHandle.load(), platform::kInvalidHandle);
  EXPECT_EQ(rig.sim().counters().cartridgeQueries, 1u);

  const std::string log = rig.Log();
  EXPECT_NE(log.find("Query() Printer.3DPrint:GCode\n"), std::string::npos);
  EXPECT_NE(log.find("Query() Printer.3DPrint:Connect : Printer connect\n"), std::string::npos);
  EXPECT_NE(log.find("Query() Printer.3DPrint:Disconnect : Printer Disconnect\n"), std::string::npos);
  EXPECT_EQ(log.find("AsyncQueryPrintInfoCommand() Port has been opened\n"), std::string::npos);
}

// A context opened without a printer name has no catalogue entry and no port
// until the capabilities query finds them again for its exchange.
TEST(QueryKeys, CapabilitiesForAContextWithoutCatalogueEntry) {
  PrinterRig rig("plain");
  void* context = nullptr;
  ASSERT_EQ(InitializePrint(W(u""), W(rig.portName()), 1, &context), S_OK);
  auto* printContext = static_cast<PrintContext*>(context);
  EXPECT_EQ(printContext->device, nullptr);
  EXPECT_EQ(printContext->portHandle.load(), platform::kInvalidHandle);

  const Answer answer = Ask(&context, kCapabilitiesKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(XmlProblems(rig.dir(), answer.text), "");
  EXPECT_NE(U8(answer.text).find("Primary Extruder: JEX PLA"), std::string::npos);
  // The exchange found the printer's entry again.
  EXPECT_NE(printContext->device, nullptr);
  EXPECT_EQ(printContext->portHandle.load(), platform::kInvalidHandle);
  EXPECT_EQ(Cleanup(W(u""), W(u""), 0, &context), S_OK);
}

}  // namespace
}  // namespace jex
#endif
