// The moment a Ctrl-C arrives while jexprint follows the printer after the
// upload, against a library whose job status answers are scripted: one that
// comes while the printer reports the job done, or during the very exchange
// in which the printer reports the job's end. The job was printed either way:
// jexprint says so, sends no cancel and ends with success.
#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "hresult_text.h"
#include "interrupts.h"
#include "job_follow.h"
#include "json_lines.h"
#include "printer_session.h"
#include "utf16_text.h"

namespace jexprint::test {
namespace {

// The scripted library: each job status query takes the next answer (the
// last one stays); a signal arrives during the exchange numbered `signalAt`.
struct Script {
  std::deque<std::string> answers;
  int signalAt = -1;
  int statusQueries = 0;
  int cancels = 0;
};
Script script;
int dummyContext = 0;

int32_t FakeInitialize(const jex_wchar*, const jex_wchar*, int32_t, void** context) {
  *context = &dummyContext;
  return kS_OK;
}
int32_t FakeCleanup(const jex_wchar*, const jex_wchar*, int32_t, void** context) {
  *context = nullptr;
  return kS_OK;
}
int32_t FakePrintFile(jex_wchar*, const jex_wchar*, const jex_wchar*, int32_t, void*, void**) { return kS_OK; }

int32_t FakeQuery(const jex_wchar* key, const jex_wchar*, jex_wchar* output, uint32_t* capacity, void**) {
  const std::string name = ToUtf8(key, 256);
  if (!output) {
    *capacity = 128;
    return kS_OK;
  }
  std::string answer;
  if (name == kKeyJobStatus) {
    if (script.statusQueries++ == script.signalAt) TakeSignal(SIGINT);
    answer = script.answers.front();
    if (script.answers.size() > 1) script.answers.pop_front();
  } else if (name == kKeyJobCancel) {
    ++script.cancels;
    answer = "Done";
  }
  const WideText wide = ToWide(answer);
  for (std::size_t i = 0; i < wide.size() && i + 1 < *capacity; ++i) output[i] = wide[i];
  output[std::min<std::size_t>(wide.size(), *capacity - 1)] = 0;
  return kS_OK;
}

class jexprint_follow : public ::testing::Test {
 protected:
  void TearDown() override {
    // A new scope forgets the signal, for the tests that follow.
    InterruptScope forget("");
  }

  // FollowPrinter with the script, in a scope that takes the signal as
  // `jexprint print` does; the exit code.
  int Follow() {
    LibraryApi api;
    api.initializePrint = FakeInitialize;
    api.printFile = FakePrintFile;
    api.query = FakeQuery;
    api.cleanup = FakeCleanup;
    PrinterSession session(api);
    EXPECT_EQ(session.Open("printer", "port"), kS_OK);
    InterruptScope interrupts("quitting");
    JsonLines json(events);
    Streams io{out, err, false, &json};
    return FollowPrinter(session, FollowSettings{}, io);
  }

  std::ostringstream out, err, events;
};

TEST_F(jexprint_follow, a_ctrl_c_while_the_printer_reports_done_cancels_nothing) {
  script = Script{{"Printing", "Done", "Done", "{\"Status\": \"Completed\"}"}, 1};
  EXPECT_EQ(Follow(), kExitOk) << out.str() << err.str();
  EXPECT_EQ(script.cancels, 0);
  EXPECT_NE(out.str().find("Interrupted, but the printer had finished the job (Done); nothing was cancelled."),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("The job is printed."), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("The job was cancelled"), std::string::npos) << out.str();
  EXPECT_NE(events.str().find("\"reason\":\"the printer had finished the job\""), std::string::npos)
      << events.str();
}

TEST_F(jexprint_follow, a_ctrl_c_during_the_exchange_that_reports_the_end_is_told) {
  script = Script{{"Printing", "{\"Status\": \"Completed\"}"}, 1};
  EXPECT_EQ(Follow(), kExitOk) << out.str() << err.str();
  EXPECT_EQ(script.cancels, 0);
  EXPECT_NE(out.str().find("Interrupted, but the printer had finished the job (Completed); nothing was cancelled."),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("The job is printed."), std::string::npos) << out.str();
}

TEST_F(jexprint_follow, a_ctrl_c_while_the_printer_prints_cancels_and_its_end_is_no_print) {
  script = Script{{"Printing", "Printing", "Done", "{\"Status\": \"Completed\"}"}, 0};
  EXPECT_EQ(Follow(), kExitCancelled) << out.str() << err.str();
  EXPECT_EQ(script.cancels, 1);
  EXPECT_NE(out.str().find("The printer took the cancel: it is ending the job."), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Printer: Ending the cancelled job"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Printer: Ended"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("Completed"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("The job was cancelled; the printer has ended it."), std::string::npos) << out.str();
  // The status events carry the answer's fields.
  EXPECT_NE(events.str().find("\"answerFields\":{\"Status\":\"Completed\"}"), std::string::npos) << events.str();
}

}  // namespace
}  // namespace jexprint::test
