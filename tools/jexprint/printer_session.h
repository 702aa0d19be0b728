#pragma once
// One printer opened through the exports: InitializePrint on Open, Cleanup when
// the session ends. The context pointer stays inside.
#include <cstdint>
#include <string>

#include "library_api.h"

namespace jexprint {

// The query keys the tool uses.
inline constexpr char kKeyJobStatus[] = "\\Printer.3DPrint:JobStatus";
inline constexpr char kKeyJobCancel[] = "\\Printer.3DPrint:JobCancel";
inline constexpr char kKeyCapabilities[] = "\\Printer.3DPrint:GetDeviceCapabilities";
inline constexpr char kKeyDisconnect[] = "\\Printer.3DPrint:Disconnect";
inline constexpr char kKeyGcode[] = "\\Printer.3DPrint:GCode";

struct QueryAnswer {
  int32_t hr = 0;
  std::string text;  // UTF-8
};

class PrinterSession {
 public:
  explicit PrinterSession(const LibraryApi& api) : api_(api) {}
  ~PrinterSession() { Close(); }
  PrinterSession(const PrinterSession&) = delete;
  PrinterSession& operator=(const PrinterSession&) = delete;

  // InitializePrint with the two names; the HRESULT.
  int32_t Open(const std::string& printerName, const std::string& portName);
  bool isOpen() const { return context_ != nullptr; }

  // Asks the library for the answer's size (null output), then the answer.
  QueryAnswer Query(const char* key);
  // The same with the query's second text (a G-code line for the G-code key).
  QueryAnswer Query(const char* key, const std::string& argument);
  // PrintFile on a writable buffer of at least 260 units holding the job path.
  int32_t PrintFile(jex_wchar* jobPath, int32_t jobNumber);
  // False when the library has no progress export or refuses.
  bool Progress(uint64_t& sent, uint64_t& total);
  // How PrintFile would prepare a job now (GetJobParameters); false when the
  // library has no such export or refuses.
  bool JobParameters(int32_t& skipLine, int32_t& printBedWidth);
  // The Disconnect query: closes the printer's port; while PrintFile runs on
  // another thread it answers once the upload has let go of it. One call,
  // whatever the port's state, so that the port is closed by the first.
  int32_t Disconnect();
  // Cleanup; the session can be opened again after.
  void Close();
  // Cleanup, then InitializePrint with the names of the last Open.
  int32_t Reopen();

 private:
  const LibraryApi& api_;
  void* context_ = nullptr;
  std::string printerName_;
  std::string portName_;
};

}  // namespace jexprint
