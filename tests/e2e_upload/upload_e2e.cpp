/*
 * Drives the library through its public calls for the upload tests: opening a printer fills the
 * context that printing and queries then pass on, and destruction hands it to Cleanup. The
 * remaining helpers measure descriptors and log text, build faults, and size a job by asking the
 * library for the header it would add.
 */
#include "upload_e2e.h"

#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "gcode/gcode.h"
#include "gcode/job_header.h"
#include "support/wide.h"

namespace jex::test {

OpenPrinter::OpenPrinter(PrinterRig& printerRig) : rig(printerRig) {
  result = InitializePrint(W(rig.printerName()), W(rig.portName()), 1, &context);
}

OpenPrinter::~OpenPrinter() {
  // A null context means there is nothing to release, as when opening failed without setting one.
  if (context) Cleanup(W(u""), W(u""), 0, &context);
}

int32_t OpenPrinter::Print(const std::string& name, const std::string& job, int32_t jobNumber) {
  std::u16string path = rig.WriteJob(name, job);
  return PrintFile(W(path), W(u"doc"), W(u"ticket"), jobNumber, nullptr, &context);
}

QueryAnswer QueryKey(void** context, const std::u16string& key) {
  std::u16string output(1024, u'\0');
  uint32_t capacity = static_cast<uint32_t>(output.size());
  QueryAnswer answer;
  answer.result = Query(W(key), W(u""), W(output), &capacity, context);
  // The text ends at the first zero unit, so the unused rest of the buffer is dropped.
  answer.text = U8(std::u16string_view(output.c_str()));
  return answer;
}

std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  // The iteration's own descriptor is counted too; it is in every count, so comparing two counts
  // still works.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::size_t Occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  // Matches do not overlap: "aa" occurs once in "aaa". The needle must not be empty, or the search
  // would never advance.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

jex::sim::Fault MakeFault(jex::sim::FaultKind kind, jex::sim::Event at, int64_t packet, std::string text) {
  jex::sim::Fault fault;
  fault.kind = kind;
  fault.at = at;
  fault.packet = packet;
  fault.text = std::move(text);
  return fault;
}

namespace {

// The length of the plain header that the library puts in front of `job`.
std::size_t HeaderLength(const std::string& kind, const std::string& job) {
  auto bytes = std::make_unique<char[]>(job.size() + 1);
  std::memcpy(bytes.get(), job.c_str(), job.size() + 1);
  GCode gcode;
  const std::u16string id = U16(RigModelOf(kind).vidpid);
  EXPECT_EQ(initHeader(gcode, std::move(bytes), id), jex::Result::Ok);
  return gcode.size() - job.size();
}

}  // namespace

std::string PlainJobOfUploadSize(const std::string& kind, std::size_t uploadSize) {
  // 30 lines that the preparation leaves alone, then a layer of comments only.
  // Lines end in CR LF, as the preparation writes them.
  std::string base = ";FLAVOR:Marlin\r\nM104 S210\r\nM140 S90\r\nG21\r\nG90\r\nM82\r\nG28\r\nG92 E0\r\n";
  while (Occurrences(base, "\n") < 30) base += "; start-up\r\n";
  base += ";(layer 1)\r\n";
  std::string job = base;
  // The header is measured again for each filled job, since its length may depend on the text; a
  // job is returned only once its measured total matches.
  for (int round = 0; round < 4; ++round) {
    const std::size_t header = HeaderLength(kind, job);
    if (header + job.size() == uploadSize) return job;
    // Also keeps the unsigned subtraction below from wrapping.
    if (header + base.size() + 1 > uploadSize) break;
    // Comment lines of at most 80 characters, the last one shorter.
    std::size_t fill = uploadSize - header - base.size();
    job = base;
    while (fill > 0) {
      // Up to 82 bytes go in one line so that no remainder is too short for ";" and CR LF: 83
      // splits into 80 and 3.
      const std::size_t line = fill > 82 ? 80 : fill;  // with its line end
      if (line < 3) break;
      job += ";" + std::string(line - 3, 'p') + "\r\n";
      fill -= line;
    }
  }
  ADD_FAILURE() << "no job of upload size " << uploadSize;
  return job;
}

}  // namespace jex::test
#endif
