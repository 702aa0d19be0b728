/*
 * Turns a raw firmware reply into a message, a state number and a completion mark.
 * getResponseMessage looks for error codes first and, without them, isolates the number after "j:"
 * and hands it to getStatusMessage, whose table picks the text. A reply that cannot be read leaves
 * the message empty and hasMessage as the caller set it, so callers start from a fresh
 * StatusInterpretation.
 */
#include "link/status_reply.h"

#include "base/diagnostic_log.h"
#include "link/text_operations.h"
#include "state/print_context.h"

namespace jex {

bool isLastErrorE0(const PrintContext& context) { return context.lastFirmwareError.equals("E0"); }

void getStatusMessage(int32_t state, bool lastErrorE0, StatusInterpretation* out) {
  const char16_t* message;
  switch (state) {
    case 0: case 9500: message = u"Preparing"; break;
    case 1: case 9501: case 9502: message = u"Heating"; break;
    case 2: case 11: case 9505: case 9512: message = u"Printing"; break;
    case 5: case 6: case 9506: case 9507: message = u"Cooling"; break;
    case 7: case 9508: case 9602: message = u"Ending"; break;
    case 8: case 9: case 9509: case 9510: message = u"Done"; break;
    case 10:
      message = kCompletedStatus;
      out->completed = 1;
      break;
    case 12: message = u"Stopping"; break;
    case 9511:
      if (lastErrorE0) {
        message = u"Error - Printing";
      } else {
        message = kCompletedStatus;
        out->completed = 1;
      }
      break;
    case 9601: message = u"Pause"; break;
    case 9700: case 9800: case 9801: message = u"Busy"; break;
    // Unlisted numbers split at 10000: 10001 reads as "Done", while 10000 itself and negative
    // values read as "Error".
    default: message = state > 10000 ? u"Done" : u"Error"; break;
  }
  out->message = message;
  out->hasMessage = 1;
}

void getResponseMessage(std::string_view reply, bool lastErrorE0, StatusInterpretation* out) {
  out->message.clear();
  // A single E or e anywhere in the reply selects this branch, so a "j:" line in the same reply is
  // not parsed.
  if (reply.find_first_of("Ee") != std::string_view::npos) {
    if (reply.find("E4$") != std::string_view::npos) {
      out->hasMessage = 1;
      out->message = u"Ending";
    }
    // Tested apart from "E4$": a reply holding both ends as "No Cartridge", and one with "E4$"
    // alone keeps "Ending" but is logged below as well.
    if (reply.find("E5$") != std::string_view::npos) {
      out->hasMessage = 1;
      out->message = u"No Cartridge";
    } else if (reply.find("e:525") != std::string_view::npos) {
      out->hasMessage = 1;
      out->message = u"Error";
    } else {
      WriteLog("getResponseMessage() Get Error Response: %S", std::string(reply));
    }
    return;
  }
  std::string line;
  bool found = false;
  // Only the first line with "j:" counts. For "ok\nj:2,15" the line is "j:2,15", cut to "2,15";
  // the text before the comma gives state 2, "Printing".
  for (std::string& piece : splitString(reply, "\n")) {
    if (piece.find("j:") != std::string::npos) {
      line = std::move(piece);
      found = true;
      break;
    }
  }
  if (!found) return;
  replaceFirst(line, "j:", "");
  std::optional<int32_t> state;
  if (isAllDigits(line)) {
    // A bare "j:" leaves no digits, and a run beyond 32 bits does not convert:
    // both give no state.
    state = DigitsToInt32(line);
  } else {
    size_t comma = line.find(',');
    // Without a comma, or with nothing before it as in "j:,5", there is no number to read.
    if (comma == std::string::npos || comma == 0) return;
    std::string_view before(line.data(), comma);
    if (!isAllDigits(before)) return;
    state = DigitsToInt32(before);
  }
  if (!state) return;
  getStatusMessage(*state, lastErrorE0, out);
  out->stateNumber = *state;
}

}  // namespace jex
