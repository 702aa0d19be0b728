#pragma once
// The exported functions as the host calls them, each on a thread of its own
// with a bound: a call that has not returned within its bound is a hang, and
// the process ends with a message naming it (the call still uses the context and
// the printer, so the test cannot tear them down and go on).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <jexserial/jexserial.h>

namespace jex::test {

// Bounds with a wide margin over the calls' own time-outs: an exchange lasts
// 1000 ms plus at most 2000 ms of reply wait; an upload ends after 3000 ms
// without an event.
inline constexpr std::chrono::seconds kOpenBound{20};
inline constexpr std::chrono::seconds kQueryBound{30};
inline constexpr std::chrono::seconds kPrintBound{60};

inline const jex_wchar* W(const std::u16string& text) { return reinterpret_cast<const jex_wchar*>(text.c_str()); }
inline const jex_wchar* W(const char16_t* text) { return reinterpret_cast<const jex_wchar*>(text); }

inline constexpr char16_t kCapabilitiesKey[] = u"\\Printer.3DPrint:GetDeviceCapabilities";
inline constexpr char16_t kJobStatusKey[] = u"\\Printer.3DPrint:JobStatus";
inline constexpr uint32_t kCapabilitiesUnits = 65536;
inline constexpr uint32_t kJobStatusUnits = 128;

struct HostAnswer {
  int32_t result = 0;
  std::u16string text;  // up to the first zero
};

// Query on the calling thread, without a bound: for threads of the test's own,
// which it bounds with AwaitOrAbort.
HostAnswer QueryHere(const char16_t* key, uint32_t units, void** context);

// Each of these runs the export on a fresh thread and waits for it at most its
// bound.
int32_t HostOpen(const std::u16string& printerName, const std::u16string& portName, int32_t number, void** context);
HostAnswer HostQuery(const char16_t* key, uint32_t units, void** context);
int32_t HostPrint(std::u16string& jobPath, int32_t jobNumber, void** context);
int32_t HostCleanup(void** context);

// Ends the process with "HANG: <what> ..." unless `finished` turns true within
// `bound`; for threads the test starts itself.
void AwaitOrAbort(const char* what, std::chrono::milliseconds bound, const std::function<bool()>& finished);

}  // namespace jex::test
