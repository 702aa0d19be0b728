/*
 * Wraps the library's exported calls around one context pointer, converting text to wide
 * characters on the way in and to UTF-8 on the way out. Open obtains the context and Close gives
 * it back; the calls between them pass its address on. The two names are kept because PrintFile,
 * Close and Reopen need them again.
 */
#include "printer_session.h"

#include <vector>

#include "hresult_text.h"
#include "utf16_text.h"

namespace jexprint {

// Closes first, while the fields still hold the old names, which the cleanup call needs. On
// failure the session stays closed but keeps the new names, so Reopen can try them again.
int32_t PrinterSession::Open(const std::string& printerName, const std::string& portName) {
  Close();
  printerName_ = printerName;
  portName_ = portName;
  const WideText printer = ToWide(printerName);
  const WideText port = ToWide(portName);
  void* context = nullptr;
  const int32_t hr = api_.initializePrint(printer.c_str(), port.c_str(), 0, &context);
  if (hr == kS_OK) context_ = context;
  return hr;
}

QueryAnswer PrinterSession::Query(const char* key) { return Query(key, ""); }

QueryAnswer PrinterSession::Query(const char* key, const std::string& argumentText) {
  QueryAnswer answer;
  const WideText wideKey = ToWide(key);
  const WideText argument = ToWide(argumentText);
  uint32_t capacity = 0;
  answer.hr = api_.query(wideKey.c_str(), argument.c_str(), nullptr, &capacity, &context_);
  if (answer.hr != kS_OK) return answer;
  // A library that reports no size still gets a buffer for a short answer.
  if (capacity == 0) capacity = 1024;
  // One unit more than the library is told about, so that a zero still follows an answer that
  // fills the whole capacity.
  std::vector<jex_wchar> output(capacity + 1, 0);
  // The library gets a copy of the size to write to; capacity keeps the buffer's bound for the
  // conversion below.
  uint32_t room = capacity;
  answer.hr = api_.query(wideKey.c_str(), argument.c_str(), output.data(), &room, &context_);
  answer.text = ToUtf8(output.data(), capacity);
  return answer;
}

int32_t PrinterSession::PrintFile(jex_wchar* jobPath, int32_t jobNumber) {
  const WideText text2 = ToWide(printerName_);
  const WideText text3 = ToWide(portName_);
  return api_.printFile(jobPath, text2.c_str(), text3.c_str(), jobNumber, nullptr, &context_);
}

bool PrinterSession::Progress(uint64_t& sent, uint64_t& total) {
  if (!api_.getUploadProgress || !context_) return false;
  return api_.getUploadProgress(&context_, &sent, &total) == kS_OK;
}

bool PrinterSession::JobParameters(int32_t& skipLine, int32_t& printBedWidth) {
  if (!api_.getJobParameters || !context_) return false;
  return api_.getJobParameters(&context_, &skipLine, &printBedWidth) == kS_OK;
}

// Calls the library directly with a fixed buffer, because Query would send the key twice, once for
// the size and once for the answer.
int32_t PrinterSession::Disconnect() {
  if (!context_) return kE_FAIL;
  const WideText wideKey = ToWide(kKeyDisconnect);
  const WideText argument = ToWide("");
  std::vector<jex_wchar> output(1024 + 1, 0);
  uint32_t room = 1024;
  return api_.query(wideKey.c_str(), argument.c_str(), output.data(), &room, &context_);
}

int32_t PrinterSession::Reopen() {
  // Copies, because Open assigns to the very fields these values come from.
  const std::string printer = printerName_;
  const std::string port = portName_;
  return Open(printer, port);
}

// Clearing the context makes a second call do nothing, so the destructor may follow an explicit
// Close without a second cleanup.
void PrinterSession::Close() {
  if (!context_) return;
  const WideText text1 = ToWide(printerName_);
  const WideText text2 = ToWide(portName_);
  api_.cleanup(text1.c_str(), text2.c_str(), 0, &context_);
  context_ = nullptr;
}

}  // namespace jexprint
