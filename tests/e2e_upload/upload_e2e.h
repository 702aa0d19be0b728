#pragma once
// Shared pieces of the end-to-end upload tests: an opened printer on a rig that
// prints jobs, a job status or cancel through Query, and the count of the
// process's open descriptors.
#if defined(JEX_HAVE_SIM)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "jexsim/settings.h"
#include <jexserial/jexserial.h>
#include "state/print_context.h"
#include "support/opened_printer.h"
#include "support/printer_rig.h"

namespace jex::test {

// InitializePrint on the rig's printer; Cleanup when it goes.
struct OpenPrinter {
  explicit OpenPrinter(PrinterRig& rig);
  ~OpenPrinter();
  OpenPrinter(const OpenPrinter&) = delete;
  OpenPrinter& operator=(const OpenPrinter&) = delete;
  PrintContext& get() { return *static_cast<PrintContext*>(context); }
  // PrintFile of `job` written as `name` in the rig's directory.
  int32_t Print(const std::string& name, const std::string& job, int32_t jobNumber = 1);
  void* context = nullptr;
  int32_t result = -1;
  PrinterRig& rig;
};

struct QueryAnswer {
  int32_t result = -1;
  std::string text;
};
// Query with `key` and a 1024-unit answer buffer.
QueryAnswer QueryKey(void** context, const std::u16string& key);

inline const std::u16string kJobStatusKey = u"\\Printer.3DPrint:JobStatus";
inline const std::u16string kJobCancelKey = u"\\Printer.3DPrint:JobCancel";

// Entries in /proc/self/fd.
std::size_t OpenDescriptorCount();

// How often `needle` occurs in `text`.
std::size_t Occurrences(std::string_view text, std::string_view needle);

jex::sim::Fault MakeFault(jex::sim::FaultKind kind, jex::sim::Event at, int64_t packet = -1,
                          std::string text = {});

// A job of SampleJob's form whose plain upload for `kind` (the header text and
// the job text) is exactly `uploadSize` bytes: the start-up block untouched by
// the job preparation, then comment lines that fill it up.
std::string PlainJobOfUploadSize(const std::string& kind, std::size_t uploadSize);

}  // namespace jex::test
#endif
