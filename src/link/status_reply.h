#pragma once
// The firmware's status replies ("j:<state>,...") and the status table that
// turns a state number into the text the spooler shows.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace jex {

struct StatusInterpretation {
  std::u16string message;
  int32_t hasMessage = 0;
  int32_t completed = 0;
  int32_t stateNumber = 0;
};

// The state number of the last status reply that produced a message; 10 at load.
extern std::atomic<int32_t> lastStatusCode;

// The last "E" + digit code the firmware sent during an upload.
void SetLastFirmwareError(std::string_view code);
std::string LastFirmwareError();
bool isLastErrorE0();

void getResponseMessage(std::string_view reply, StatusInterpretation* out);
void getStatusMessage(int32_t stateNumber, StatusInterpretation* out);

constexpr char16_t kCompletedStatus[] = u"{\"Status\": \"Completed\"}";

}  // namespace jex
