// Faults of the status exchange that InitializePrint runs before it opens the
// port for good: the state the printer reports, error lines, a hang-up, silence,
// garbage bytes and replies that arrive in pieces.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include "api/hresult.h"
#include "faults/fault_case.h"

namespace jex::test {
namespace {

using jex::sim::Event;
using jex::sim::FaultKind;

constexpr char kBusy[] = "InitializePrint() Printer is busy, errorCode = 0!\n";
constexpr char kOpened[] = "InitializePrint() OK\n";

FaultCase Free(const char* name, int state) {
  return {.name = name,
          .printer = [state](jex::sim::Settings& s) { s.statusState = state; },
          .open = S_OK,
          .logHas = {"IsPrinterBusy() Firmware response status: 'j:" + std::to_string(state) + ",0", kOpened},
          .logLacks = {kBusy}};
}

FaultCase Busy(const char* name, int state) {
  return {.name = name,
          .printer = [state](jex::sim::Settings& s) { s.statusState = state; },
          .open = E_NOINTERFACE,
          .logHas = {"IsPrinterBusy() Firmware response status: 'j:" + std::to_string(state) + ",0", kBusy},
          .logLacks = {kOpened}};
}

FaultCase ErrorLine(const char* name, const char* line, std::vector<std::string> logHas = {}) {
  logHas.push_back(std::string("IsPrinterBusy() Firmware response status: '") + line);
  logHas.push_back(kBusy);
  return {.name = name,
          .faults = {FaultAt(FaultKind::Reply, Event::StatusQuery, line)},
          .open = E_NOINTERFACE,
          .logHas = logHas,
          .logLacks = {kOpened}};
}

FaultCase Garbage(const char* name, std::string bytes, int32_t open, std::vector<std::string> logHas) {
  logHas.push_back(open == S_OK ? kOpened : kBusy);
  return {.name = name,
          .faults = {FaultAt(FaultKind::Garbage, Event::StatusQuery, std::move(bytes))},
          .open = open,
          .logHas = logHas};
}

const FaultCase kCases[] = {
    // The states of the status table that decide whether the printer is free.
    Busy("state_0_preparing", 0),
    Busy("state_2_printing", 2),
    Free("state_9511", 9511),
    Busy("state_9602_ending", 9602),
    Free("state_10_completed", 10),
    Busy("state_10001_done", 10001),

    // Every error line: none of them leaves a state, so the printer is busy.
    ErrorLine("error_E4", "E4$"),
    ErrorLine("error_E5", "E5$"),
    ErrorLine("error_e525", "e:525"),
    ErrorLine("error_word", "Error", {"getResponseMessage() Get Error Response: Error"}),

    {.name = "hang_up_at_status_query",
     .faults = {FaultAt(FaultKind::HangUp, Event::StatusQuery)},
     .open = E_NOINTERFACE,
     .logHas = {"IsPrinterBusy() Current state: 0x00000000\n", kBusy},
     .logLacks = {kOpened, "IsPrinterBusy() Firmware response status: 'j:"}},
    {.name = "silence_at_status_query",
     .faults = {FaultAt(FaultKind::Silence, Event::StatusQuery)},
     .open = E_NOINTERFACE,
     .logHas = {kBusy},
     .logLacks = {kOpened, "IsPrinterBusy() Firmware response status: 'j:"}},

    // Bytes in front of the reply: a line of noise leaves the status line
    // second, which still counts; noise on the status line itself spoils it; a
    // zero byte ends the reply; an "e" anywhere makes it an error reply.
    Garbage("garbage_line_before_reply", "#@~\n", S_OK, {"IsPrinterBusy() Firmware response status: '#@~\nj:10,0"}),
    Garbage("garbage_on_the_status_line", "\xFF\xFE\x01", E_NOINTERFACE, {}),
    Garbage("garbage_zero_bytes", std::string("\0\0", 2), E_NOINTERFACE,
            {"IsPrinterBusy() Firmware response status: ''"}),
    Garbage("garbage_with_an_e", "noise\n", E_NOINTERFACE, {"getResponseMessage() Get Error Response: noise"}),

    // Pieces that all arrive within the exchange's pause make one reply.
    {.name = "one_byte_pieces",
     .printer = [](jex::sim::Settings& s) { s.oneBytePieces = true; },
     .open = S_OK,
     .logHas = {"IsPrinterBusy() Firmware response status: 'j:10,0", kOpened}},
    {.name = "split_reply",
     .printer =
         [](jex::sim::Settings& s) {
           s.splitAfter = 3;
           s.pieceGapMs = 50;
         },
     .open = S_OK,
     .logHas = {"IsPrinterBusy() Firmware response status: 'j:10,0", kOpened}},
    // The second half comes after the one read: "j:" alone holds no state. The
    // late half must not spoil the next open.
    {.name = "split_reply_across_the_read",
     .printer =
         [](jex::sim::Settings& s) {
           s.splitAfter = 2;
           s.pieceGapMs = 1500;
         },
     .open = E_NOINTERFACE,
     .beforeQuery = [](jex::sim::Settings& s) { s.splitAfter = 0; },
     .reopen = S_OK,
     .logHas = {"IsPrinterBusy() Firmware response status: 'j:'", kBusy, kOpened}},
};

class OpenFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(OpenFaults, ResultLogAndResourcesAsTheStatusExchangeGives) { RunFaultCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Faults, OpenFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace jex::test
#endif
