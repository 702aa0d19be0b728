// Linux only: the printer is played on a pseudo-terminal.
#if !defined(_WIN32)
// The status and cancel exchanges over a pseudo-terminal, with the test playing
// the printer on the master side. The fixed pause between command and reply is
// skipped (counted) so that the cases stay fast.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "base/diagnostic_log.h"
#include "device/serial_port.h"
#include "link/command_exchange.h"
#include "link/status_reply.h"
#include "platform/serial.h"
#include "state/print_context.h"
#include "support/pass_through_serial.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace jex {
namespace {

using test::PtyPair;
using test::U16;
using test::U8;

// The native port with Sleep counted instead of slept.
class NoSleepSerial : public test::PassThroughSerial {
 public:
  // Adds up every pause requested since the fixture was built, so a test can check the total; one
  // exchange asks for 1000 ms.
  std::atomic<uint32_t> sleptMs{0};
  void Sleep(uint32_t ms) override { sleptMs += ms; }
};

// Gives each test a fresh pseudo-terminal pair and a context that points at its slave side. The
// code under test opens the slave as its port while the test holds the master, so real bytes pass
// between them.
class CommandExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The replacement is process-wide and held by pointer, so it has to be installed before the
    // first port call and taken out again while serial_ still exists.
    platform::SetSerialApiForTesting(&serial_);
    context_.portPath.assign(U16(pty_.slavePath()));
    context_.baudRate = 115200;
  }
  void TearDown() override {
    platform::SetSerialApiForTesting(nullptr);
    // A test that opens a log file may stop early on a failed assertion; resetting here keeps its
    // log out of the next test.
    ResetDiagnosticLogForTesting();
  }

  // Plays the printer for one command: reads it, answers `reply` (nothing for
  // an empty reply) and hands the command back.
  std::future<std::string> Answer(std::string reply, size_t commandBytes) {
    // The launch policy matters: exchangeCommand blocks the test thread, and a deferred task would
    // not run until get(), after the exchange had already ended without a reply. The task uses
    // pty_ through `this`; the future's destructor waits for it, so it cannot outlive the fixture.
    return std::async(std::launch::async, [this, reply, commandBytes] {
      std::string command = pty_.ReadMaster(commandBytes, 3000);
      if (!reply.empty()) pty_.WriteMaster(reply);
      return command;
    });
  }

  NoSleepSerial serial_;
  PtyPair pty_;
  PrintContext context_;
};

// The 13 given to Answer is the length of "JEXv3/query=j". The printer side replies after reading
// that many bytes, so a changed command text needs a changed count here.
TEST_F(CommandExchangeTest, ExchangeWritesTheCommandAloneAndReadsTheReply) {
  auto printer = Answer("j:10,0\n", 13);
  uint32_t errorCode = 0;
  ExchangeResult result = exchangeCommand(&context_, kStatusQueryCommand, &errorCode);
  EXPECT_EQ(printer.get(), "JEXv3/query=j");
  EXPECT_EQ(result.outcome, ExchangeOutcome::Reply);
  EXPECT_EQ(result.reply, "j:10,0\n");
  EXPECT_EQ(errorCode, 0u);
  EXPECT_EQ(serial_.sleptMs.load(), 1000u);
  // The handle was closed: the port opens again at once.
  platform::Handle again = AcquirePort(&context_, &errorCode, false);
  EXPECT_NE(again, platform::kInvalidHandle);
  platform::Serial().CloseHandle(again);
}

// A reply longer than the limit still counts as a reply: of the 200 bytes sent, 127 are kept and
// no error is reported.
TEST_F(CommandExchangeTest, ReplyIsCutTo127Bytes) {
  auto printer = Answer(std::string(200, 'j'), 13);
  uint32_t errorCode = 0;
  ExchangeResult result = exchangeCommand(&context_, kStatusQueryCommand, &errorCode);
  printer.get();
  EXPECT_EQ(result.outcome, ExchangeOutcome::Reply);
  EXPECT_EQ(result.reply.size(), 127u);
}

// Silence is not an outcome of its own. The result is Reply with empty text, so callers have to
// look at the text to tell a silent printer from one that answered.
TEST_F(CommandExchangeTest, SilentPrinterGivesAnEmptyReplyInsteadOfHanging) {
  auto printer = Answer("", 13);
  uint32_t errorCode = 0;
  ExchangeResult result = exchangeCommand(&context_, kStatusQueryCommand, &errorCode);
  printer.get();
  EXPECT_EQ(result.outcome, ExchangeOutcome::Reply);
  EXPECT_EQ(result.reply, "");
}

// IsPrinterBusy returns 0 here just as it does for a printer that is not free; the error code is
// what tells the two apart. A missing device and an empty path give different codes. No printer is
// played, since no command can be sent.
TEST_F(CommandExchangeTest, OpenFailuresReportTheOpenErrorAndNoPort) {
  struct Case {
    const char* path;
    uint32_t code;
  } cases[] = {{"/dev/jex-no-such-port", platform::kErrorFileNotFound}, {"", platform::kErrorPathNotFound}};
  for (const Case& c : cases) {
    context_.portPath.assign(U16(c.path));
    // Starts from 0 in each round, so a code left by the previous case cannot satisfy the check.
    uint32_t errorCode = 0;
    EXPECT_EQ(IsPrinterBusy(&context_, &errorCode), 0) << c.path;
    EXPECT_EQ(errorCode, c.code) << c.path;
  }
}

// While one handle is open, a second open of the same port fails with access denied, even within
// one process.
TEST_F(CommandExchangeTest, HeldPortGivesAccessDenied) {
  uint32_t errorCode = 0;
  platform::Handle held = AcquirePort(&context_, &errorCode, true);
  ASSERT_NE(held, platform::kInvalidHandle);
  EXPECT_EQ(IsPrinterBusy(&context_, &errorCode), 0);
  EXPECT_EQ(errorCode, platform::kErrorAccessDenied);
  // The caller of AcquirePort owns the handle and closes it.
  platform::Serial().CloseHandle(held);
}

// The result is 1 for a free printer and 0 otherwise. States 10 and 9511 count as free, also when
// the "j:" line follows another line. A number that cannot be read, as in "j:9511\r\n" or
// "j:99999999999", gives 0 with the error code still 0, because the port itself worked.
TEST_F(CommandExchangeTest, IsPrinterBusyIsOneOnlyForAFreePrinter) {
  struct Case {
    const char* reply;
    int32_t free;
  } cases[] = {
      {"j:10", 1},        {"j:9511,0", 1},   {"j:0", 0},          {"j:2,1,0\n", 0}, {"ok\nj:10,0", 1},
      {"E4$", 0},         {"j:9511\r\n", 0}, {"j:", 0},           {"j:99999999999", 0},
  };
  for (const Case& c : cases) {
    context_.lastFirmwareError.assign("E0");  // 9511 counts as free whatever the last upload said
    auto printer = Answer(c.reply, 13);
    uint32_t errorCode = 0;
    EXPECT_EQ(IsPrinterBusy(&context_, &errorCode), c.free) << c.reply;
    EXPECT_EQ(printer.get(), "JEXv3/query=j");
    EXPECT_EQ(errorCode, 0u);
  }
}

// In these four job states the call returns 0 before it touches the port or the caller's buffer.
// The preset text proves that not even a terminating zero is written, and the drain after the loop
// covers the traffic of all four rounds.
TEST_F(CommandExchangeTest, AsyncCommandRefusesWhileAnUploadOwnsThePort) {
  for (int32_t state : {JobUploadStart, JobSendingData, JobSendFinish, JobAwaitingFinishReply}) {
    context_.jobState.store(state);
    char16_t text[16] = u"untouched";
    uint32_t errorCode = 0;
    EXPECT_EQ(AsyncCommand(&context_, text, 16, &errorCode, kStatusQueryCommand), 0);
    EXPECT_EQ(U8(text), "untouched");
  }
  EXPECT_EQ(pty_.DrainMaster(50), "");
}

// No job state is stored, so the context is still as constructed. The query gets its fixed text
// and result 1 even though its letter case differs from the usual command.
TEST_F(CommandExchangeTest, AsyncCommandWhileIdleAnswersBufferingWithoutTraffic) {
  char16_t text[32] = {};
  uint32_t errorCode = 0;
  EXPECT_EQ(AsyncCommand(&context_, text, 32, &errorCode, "jexv3/QUERY=j"), 1);
  EXPECT_EQ(U8(text), "Error - Buffering");
  EXPECT_EQ(pty_.DrainMaster(50), "");
}

// Follows a reply through to the context. In the second row the line "j:2,5" is picked, 2 becomes
// the last status code and the text is "Printing". State 9511 completes the job unless the last
// upload ended with E0. "E4$" carries no number, yet it has a message, so the stored code becomes
// 0.
TEST_F(CommandExchangeTest, StatusQueryAfterAJobGivesTheStatusText) {
  struct Case {
    const char* reply;
    const char* lastError;
    int32_t result;
    const char* text;
    int32_t completed;
    int32_t lastCode;
  } cases[] = {
      {"j:0", "", 1, "Preparing", 0, 0},
      {"x:1\nj:2,5", "", 1, "Printing", 0, 2},
      {"j:9511", "E0", 1, "Error - Printing", 0, 9511},
      {"j:9511", "E3", 1, "{\"Status\": \"Completed\"}", 1, 9511},
      {"E4$", "", 1, "Ending", 0, 0},
      {"Error", "", 0, "", 0, 77},
      {"j:abc,1", "", 0, "", 0, 77},
  };
  for (const Case& c : cases) {
    context_.jobState.store(JobEnded);
    context_.jobCompleted.store(0);
    // 77 is a marker that no reply in the table produces: it survives in the rows whose reply
    // gives no message, which shows that such a reply leaves the last code alone.
    context_.lastStatusCode.store(77);
    context_.lastFirmwareError.assign(c.lastError);
    auto printer = Answer(c.reply, 13);
    char16_t text[64] = {};
    uint32_t errorCode = 0;
    EXPECT_EQ(AsyncCommand(&context_, text, 64, &errorCode, kStatusQueryCommand), c.result) << c.reply;
    printer.get();
    EXPECT_EQ(U8(text), c.text) << c.reply;
    EXPECT_EQ(context_.jobCompleted.load(), c.completed) << c.reply;
    EXPECT_EQ(context_.lastStatusCode.load(), c.lastCode) << c.reply;
  }
}

// "ok" is accepted in either letter case and with a line feed after it. "e0" also succeeds but
// leaves the text as it was, so a result of 1 does not promise a message; "E1" fails. The 27 is
// the length of the cancel command.
TEST_F(CommandExchangeTest, CancelReplies) {
  struct Case {
    const char* reply;
    int32_t result;
    const char* text;
  } cases[] = {{"ok", 1, "Ending"}, {"OK\n", 1, "Ending"}, {"e0", 1, "untouched"}, {"E1", 0, "untouched"}};
  for (const Case& c : cases) {
    context_.jobState.store(JobIdle);  // a cancel goes on in every state that allows the port
    auto printer = Answer(c.reply, 27);
    char16_t text[16] = u"untouched";
    uint32_t errorCode = 0;
    EXPECT_EQ(AsyncCommand(&context_, text, 16, &errorCode, kCancelCommand), c.result) << c.reply;
    EXPECT_EQ(printer.get(), "JEXv3/config=print:[cancel]");
    EXPECT_EQ(U8(text), c.text) << c.reply;
  }
}

// The capacity counts UTF-16 characters including the closing zero, so 5 leaves room for four:
// "Preparing" becomes "Prep". Cutting does not change the result. An unreachable port gives 0 but
// still writes a text beside the error code.
TEST_F(CommandExchangeTest, UnreachablePrinterAndShortBuffers) {
  // The job has to be past idle, because an idle query is answered without opening the port and
  // the bad path would go unnoticed.
  context_.jobState.store(JobEnded);
  context_.portPath.assign(u"/dev/jex-no-such-port");
  char16_t text[5] = {};
  uint32_t errorCode = 0;
  EXPECT_EQ(AsyncCommand(&context_, text, 5, &errorCode, kStatusQueryCommand), 0);
  EXPECT_EQ(U8(text), "Comm");
  EXPECT_EQ(errorCode, platform::kErrorFileNotFound);

  context_.portPath.assign(U16(pty_.slavePath()));
  auto printer = Answer("j:0", 13);
  EXPECT_EQ(AsyncCommand(&context_, text, 5, &errorCode, kStatusQueryCommand), 1);
  printer.get();
  EXPECT_EQ(U8(text), "Prep");
}

// One query leaves the job state, the raw reply and the resulting text in the log. JobEnded is
// logged as 0x00000004, and reply "j:8" leads to 'Done'.
TEST_F(CommandExchangeTest, ExchangeMessagesInTheLog) {
  test::TempDir dir;
  ASSERT_TRUE(OpenLogFile(U16(dir.File("exchange.log")).c_str()));
  context_.jobState.store(JobEnded);
  auto printer = Answer("j:8", 13);
  char16_t text[16] = {};
  uint32_t errorCode = 0;
  AsyncCommand(&context_, text, 16, &errorCode, kStatusQueryCommand);
  printer.get();
  ResetDiagnosticLogForTesting();
  // The file is UTF-16LE and each entry starts with a time, so it is converted first and then
  // searched for fragments instead of being compared whole.
  const std::string log = test::Utf16LeToUtf8(test::ReadTextFile(dir.File("exchange.log")));
  EXPECT_NE(log.find("AsyncCommand() Current state: 0x00000004\n"), std::string::npos);
  EXPECT_NE(log.find("AsyncCommand() Firmware response status: 'j:8'"), std::string::npos);
  EXPECT_NE(log.find("AsyncCommand() Device status message: 'Done'"), std::string::npos);
}

}  // namespace
}  // namespace jex
#endif  // !defined(_WIN32)
