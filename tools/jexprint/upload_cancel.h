#pragma once
// Ending the upload that PrintFile runs on another thread, then telling the
// printer to cancel the job, through the exports only.
//
// The cancel query alone does not stop an upload: while one runs the library
// refuses every printer exchange, marks the job ended and lets the upload go
// on to its end. What does stop it is the Disconnect query: it closes the
// printer's port under the upload, whose next read or write then fails, and
// it answers once the upload has let go of the port (the context's stop-done
// event). A job cut short that way leaves its context in an upload state in
// which the library still refuses printer exchanges, so the cancel command
// then goes out on a freshly opened context. A job that went out whole, or a
// context that never sent one, is cancelled on the same context once its port
// is closed (the library opens a short-lived handle of its own for the
// exchange, which the context's handle would block).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "printer_session.h"

namespace jexprint {

struct UploadCancelResult {
  int32_t disconnect = 0;      // the Disconnect query's HRESULT
  bool uploadEnded = false;    // PrintFile returned; false: the session was left alone
  bool progressKnown = false;  // the library reports upload progress
  uint64_t sent = 0;           // job bytes sent when the upload ended
  uint64_t total = 0;          // job bytes in all (0: nothing was being uploaded)
  bool reopened = false;       // the cancel went out on a fresh context
  int32_t reopen = 0;          // InitializePrint's HRESULT for that context
  bool printerTold = false;    // the printer answered the cancel (or was ending the job already)
  std::string answer;          // the cancel query's answer text
  std::string why;             // when the printer was not told: why, in words

  // The upload ended before the whole job had gone out.
  bool cutShort() const { return progressKnown && total > 0 && sent < total; }
};

// Waits at most the given time for PrintFile to return on the upload thread;
// true once it has. With no upload running it answers true at once.
using UploadWait = std::function<bool(std::chrono::milliseconds)>;

// Ends the upload on `session` (if one runs) and tells the printer to cancel
// the job. Runs on a thread other than PrintFile's. Afterwards the session is
// open on the printer when it could be (possibly on a new context), so that
// the caller can follow the printer's state; when the upload did not end, the
// session is left as it was, still in PrintFile's use.
UploadCancelResult CancelRunningUpload(PrinterSession& session, const UploadWait& uploadEnded);

// What happened, in a sentence or two for people: how far the upload got and
// what the printer answered, or why it could not be told.
std::string DescribeUploadCancel(const UploadCancelResult& result);

// Whether a cancel query's answer means that the printer took the cancel: the
// library answers the completion text when it could not reach the printer.
bool CancelReachedPrinter(const QueryAnswer& answer);

}  // namespace jexprint
