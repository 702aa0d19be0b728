#pragma once
// Helpers for driving Query end to end through the exported functions against
// the virtual printer, on a printer that support/opened_printer.h opens: one
// question with the host's two calls (capacity first, then the answer), a job
// printed on a thread of its own, and the XML check of an answer. Only where
// the simulator is built.
#if defined(JEX_HAVE_SIM)
#include <cstdint>
#include <string>
#include <thread>

#include <jexserial/jexserial.h>
#include "state/print_context.h"
#include "support/opened_printer.h"
#include "support/printer_rig.h"

namespace jex::test {

inline constexpr char16_t kJobStatusKey[] = u"\\Printer.3DPrint:JobStatus";
inline constexpr char16_t kCapabilitiesKey[] = u"\\Printer.3DPrint:GetDeviceCapabilities";
inline constexpr char16_t kCapabilitiesDataKey[] = u"\\Printer.Capabilities:Data";
inline constexpr char16_t kJobCancelKey[] = u"\\Printer.3DPrint:JobCancel";
inline constexpr char16_t kGCodeKey[] = u"\\Printer.3DPrint:GCode";
inline constexpr char16_t kConnectKey[] = u"\\Printer.3DPrint:Connect";
inline constexpr char16_t kDisconnectKey[] = u"\\Printer.3DPrint:Disconnect";
inline constexpr char16_t kCompleted[] = u"{\"Status\": \"Completed\"}";

struct Answer {
  int32_t result = -1;
  std::u16string text;    // the buffer up to its first zero
  uint32_t capacity = 0;  // what the first call reported
};

// Asks the way the host does: Query with a null output for the capacity, then
// with a zeroed buffer of that size. A first call that fails is the answer.
Answer Ask(void** context, const std::u16string& key);
// One call with a zeroed buffer of `capacity` characters.
Answer AskWithCapacity(void** context, const std::u16string& key, uint32_t capacity);

// PrintFile on a thread of its own, for questions asked during the upload.
class BackgroundPrint {
 public:
  BackgroundPrint(PrinterRig& rig, void** context, const std::string& job, int32_t jobNumber);
  ~BackgroundPrint();
  BackgroundPrint(const BackgroundPrint&) = delete;
  BackgroundPrint& operator=(const BackgroundPrint&) = delete;
  // Waits until PrintFile has returned; its result.
  int32_t Join();

 private:
  std::u16string jobPath_;
  std::thread thread_;
  int32_t result_ = -1;
};

// Waits (at most 10 s) until the context's jobState is `state`.
bool WaitForJobState(PrintContext& context, int32_t state);

// Settings of a model whose upload waits for a slow "ok" after every full
// packet, so that an upload of a few packets lasts a few seconds.
jex::sim::Settings SlowUploadSettings();
// A job of about `packets` full 8192-byte packets.
std::string JobOfPackets(int packets);

// Runs `xmllint --noout` on the text (as UTF-8); its messages on failure, empty
// when the text is well-formed XML.
std::string XmlProblems(const TempDir& dir, const std::u16string& text);

// The text between the first `begin` and the following `end` (tags excluded);
// empty when either is missing.
std::string Between(const std::string& text, const std::string& begin, const std::string& end);

}  // namespace jex::test
#endif
