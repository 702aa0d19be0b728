#include "upload_cancel.h"

#include <cstdio>
#include <thread>

#include "hresult_text.h"
#include "job_status_text.h"
#include "progress_text.h"

namespace jexprint {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The Disconnect query waits up to 5 s for the upload to let go of the port;
// PrintFile itself returns within one more turn of its loop, which a silent
// port bounds at 3 s. Beyond this the upload is taken as stuck.
constexpr milliseconds kUploadEndWait{10000};
// A printer that got half a packet may take the next command for the rest of
// it and answer nothing; once it has given the packet up it answers again.
constexpr milliseconds kReopenPatience{8000};
constexpr milliseconds kReopenPause{500};

// Opens a fresh context on the printer, retrying while the library answers
// that the printer is busy or its port is taken.
int32_t ReopenWithPatience(PrinterSession& session) {
  const auto deadline = Clock::now() + kReopenPatience;
  while (true) {
    const int32_t hr = session.Reopen();
    if (hr != kE_NOINTERFACE || Clock::now() + kReopenPause >= deadline) return hr;
    std::this_thread::sleep_for(kReopenPause);
  }
}

// The cancel query on an open session whose port is free for the library's
// own exchange.
void SendCancel(PrinterSession& session, UploadCancelResult& result) {
  // InitializePrint keeps the port open; the cancel exchange needs it closed.
  session.Disconnect();
  const QueryAnswer answer = session.Query(kKeyJobCancel);
  result.answer = answer.text;
  result.printerTold = CancelReachedPrinter(answer);
  if (answer.hr != kS_OK)
    result.why = "the cancel query failed: " + DescribeHresult(answer.hr);
  else if (!result.printerTold)
    result.why = "it did not answer the cancel command";
}

std::string Percent(uint64_t sent, uint64_t total) {
  char text[16];
  std::snprintf(text, sizeof text, "%d %%", total ? static_cast<int>(sent * 100 / total) : 0);
  return text;
}

}  // namespace

bool CancelReachedPrinter(const QueryAnswer& answer) {
  if (answer.hr != kS_OK || answer.text.empty()) return false;
  const JobPhase phase = ClassifyJobStatus(answer.text);
  return phase != JobPhase::Completed && phase != JobPhase::Unreachable;
}

UploadCancelResult CancelRunningUpload(PrinterSession& session, const UploadWait& uploadEnded) {
  UploadCancelResult result;
  result.disconnect = session.Disconnect();
  result.uploadEnded = uploadEnded(kUploadEndWait);
  if (!result.uploadEnded) {
    result.why = "the upload did not stop, so the printer's port stays in its use";
    return result;
  }
  result.progressKnown = session.Progress(result.sent, result.total);

  if (!result.cutShort()) {
    SendCancel(session, result);
    // A job that went out whole but whose finish the upload had not yet
    // sent leaves the context refusing exchanges too: try a fresh context.
    if (result.printerTold || result.total == 0) return result;
  }
  result.reopened = true;
  result.reopen = ReopenWithPatience(session);
  if (result.reopen != kS_OK) {
    result.printerTold = false;
    result.answer.clear();
    result.why = "it could not be opened again: " + DescribeHresult(result.reopen);
    return result;
  }
  result.why.clear();
  SendCancel(session, result);
  return result;
}

std::string DescribeUploadCancel(const UploadCancelResult& result) {
  std::string text;
  if (!result.uploadEnded) {
    text = "The upload could not be stopped";
  } else if (!result.progressKnown) {
    text = "The upload stopped";
  } else if (result.total == 0) {
    text = "Nothing had been sent yet";
  } else if (result.cutShort()) {
    text = "The upload stopped at " + Percent(result.sent, result.total) + " (" + FormatBytes(result.sent) + " of " +
           FormatBytes(result.total) + ")";
  } else {
    text = "The whole job (" + FormatBytes(result.total) + ") had been sent";
  }
  text += ". ";
  if (result.printerTold)
    text += "The printer took the cancel: " + CancelAnswerForPeople(result.answer) + ".";
  else
    text += "The printer could not be told to cancel: " + result.why + ".";
  return text;
}

}  // namespace jexprint
