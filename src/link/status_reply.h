#pragma once
// The firmware's status replies ("j:<state>,...") and the status table that
// turns a state number into the text the spooler shows.
#include <cstdint>
#include <string>
#include <string_view>

namespace jex {

struct PrintContext;

struct StatusInterpretation {
  std::u16string message;
  int32_t hasMessage = 0;
  int32_t completed = 0;
  int32_t stateNumber = 0;
};

// True when the printer's last upload ended with exactly the firmware error
// "E0" (its lastFirmwareError).
bool isLastErrorE0(const PrintContext& context);

// The state 9511 reads as an error only after an upload that ended with "E0":
// `lastErrorE0` is that printer's isLastErrorE0.
void getResponseMessage(std::string_view reply, bool lastErrorE0, StatusInterpretation* out);
void getStatusMessage(int32_t stateNumber, bool lastErrorE0, StatusInterpretation* out);

constexpr char16_t kCompletedStatus[] = u"{\"Status\": \"Completed\"}";

}  // namespace jex
