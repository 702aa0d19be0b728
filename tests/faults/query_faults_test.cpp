// Faults of the queries: the cancel after a job and the cartridge and
// temperature exchanges of the capabilities query, with the printer silent,
// gone, noisy or answering in pieces.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include "api/hresult.h"
#include "faults/fault_case.h"
#include "state/print_context.h"

namespace jex::test {
namespace {

using jex::sim::Event;
using jex::sim::FaultKind;
using jex::sim::UploadEnd;

constexpr char kCancelled[] = "Query() Job is cancelled!\n";
constexpr char kNoCartridgeState[] =
    "Query() Printer.3DPrint:GetDeviceCapabilities: Could not query the cartridge state\n";
constexpr char kMergeSucceeded[] = ": PDC config merge result: success\n";

// A plain printer that does not answer packets: the transfer does not wait
// for it, so an answer to the last packet would only reach the exchange after
// it, and be taken as the cancel's answer.
void NoPacketAnswers(jex::sim::Settings& s) { s.plainAnswersPackets = false; }

// A finished job, then a cancel that meets `fault`.
FaultCase CancelMeets(const char* name, jex::sim::Fault fault, const char16_t* answer, std::vector<std::string> logHas,
                      std::vector<std::string> logLacks = {}) {
  return {.name = name,
          .printer = NoPacketAnswers,
          .layers = 3,
          .jobStates = {JobEnded},
          .upload = UploadEnd::Finished,
          .beforeQuery = [fault](jex::sim::Settings& s) { s.faults = {fault}; },
          .query = kJobCancel,
          .answer = answer,
          .logHas = logHas,
          .logLacks = logLacks};
}

// The capabilities query of an idle printer whose cartridge query meets
// `fault`: the answer is the cached text.
FaultCase CapabilitiesMeet(const char* name, jex::sim::Fault fault, std::vector<std::string> logHas) {
  logHas.push_back(kNoCartridgeState);
  logHas.push_back(kMergeSucceeded);
  return {.name = name,
          .beforeQuery = [fault](jex::sim::Settings& s) { s.faults = {fault}; },
          .query = kCapabilities,
          .logHas = logHas,
          .logLacks = {"AsyncQueryPrintInfoCommand() Cartridge 1 name"}};
}

const FaultCase kCases[] = {
    // A cancel that gets no "ok" counts as done: the job is over already.
    CancelMeets("silence_at_cancel", FaultAt(FaultKind::Silence, Event::CancelCommand), kCompleted, {kCancelled}),
    CancelMeets("hang_up_at_cancel", FaultAt(FaultKind::HangUp, Event::CancelCommand), kCompleted, {kCancelled}),
    CancelMeets("garbage_before_cancel_reply", FaultAt(FaultKind::Garbage, Event::CancelCommand, "\x02#"), kCompleted,
                {"AsyncCommand() Firmware response status: '", kCancelled}),
    // The cancel goes through in pieces; its status query then finds the
    // printer ending.
    {.name = "cancel_in_one_byte_pieces",
     .printer = NoPacketAnswers,
     .layers = 3,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Finished,
     .beforeQuery = [](jex::sim::Settings& s) { s.oneBytePieces = true; },
     .query = kJobCancel,
     .answer = u"Done",
     .jobStateAfterQuery = JobEnded,
     .logHas = {"AsyncCommand() Current state: 0x00000005\n", "j:9602,0\n'"},
     .logLacks = {kCancelled}},
    // The cancel is answered, the status query after it is not.
    {.name = "silence_at_status_after_cancel",
     .printer = NoPacketAnswers,
     .layers = 3,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Finished,
     .beforeQuery = [](jex::sim::Settings& s) { s.faults = {FaultAt(FaultKind::Silence, Event::StatusQuery)}; },
     .query = kJobCancel,
     .answer = u"Ending",
     .jobStateAfterQuery = JobCancelling,
     .logHas = {"AsyncCommand() Firmware response status: 'ok"},
     .logLacks = {kCancelled}},

    // The cartridge query fails in every way: the cached text, S_OK.
    CapabilitiesMeet("silence_at_cartridge_query", FaultAt(FaultKind::Silence, Event::CartridgeQuery), {}),
    CapabilitiesMeet("hang_up_at_cartridge_query", FaultAt(FaultKind::HangUp, Event::CartridgeQuery), {}),
    CapabilitiesMeet("garbage_before_cartridge_reply", FaultAt(FaultKind::Garbage, Event::CartridgeQuery, "\x7F"),
                     {"AsyncQueryPrintInfoCommand() Device response: '\x7Fw:1,"}),
    CapabilitiesMeet("error_line_at_cartridge_query", FaultAt(FaultKind::Reply, Event::CartridgeQuery, "E5$"),
                     {"AsyncQueryPrintInfoCommand() Device response: 'E5$"}),
    // A silent temperature query reads an empty reply, which holds no
    // temperatures: the merge goes on with the usual ones.
    {.name = "silence_at_temperature_query",
     .kind = "professional",
     .beforeQuery =
         [](jex::sim::Settings& s) { s.faults = {FaultAt(FaultKind::Silence, Event::TemperatureQuery)}; },
     .query = kCapabilities,
     .cacheReplaced = true,
     .logHas = {"AsyncQueryPrintInfoCommand() Cartridge 1 name: 'PLA'",
                "AsyncQueryPrintInfoCommand() Device response: ''",
                "AsyncQueryPrintInfoCommand() TemperatureInfo: 'M104 S210\nM109 S210\nM190 S90'", kMergeSucceeded}},
};

class QueryFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(QueryFaults, AnswerCacheAndResourcesAsTheFaultGives) { RunFaultCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Faults, QueryFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace jex::test
#endif
