/*
 * Answers a host's query by key, passing on printer commands and turning replies, job state and
 * cached configuration into text. AnswerQuery checks its arguments, picks the handler for the key
 * and, for a null output, reports a size instead. The handlers write into the host's buffer
 * through Answer and share the PrintContext, whose jobState, lastStatusCode and jobCompleted
 * decide which text wins. Capabilities also holds the driver lock while it queries the printer,
 * merges the configuration or falls back to the cached text.
 */
#include "query/query_dispatcher.h"

#include <cstring>

#include "base/diagnostic_log.h"
#include "base/result.h"
#include "base/wide_text.h"
#include "device/serial_port.h"
#include "device/supported_devices.h"
#include "link/command_exchange.h"
#include "link/status_reply.h"
#include "platform/serial.h"
#include "query/capability_merge.h"
#include "query/printer_info_query.h"
#include "state/library_state.h"
#include "state/merged_config_cache.h"
#include "state/print_context.h"

namespace jex {

namespace {

constexpr char16_t kJobStatusKey[] = u"\\Printer.3DPrint:JobStatus";
constexpr char16_t kCapabilitiesKey[] = u"\\Printer.3DPrint:GetDeviceCapabilities";
constexpr char16_t kCapabilitiesDataKey[] = u"\\Printer.Capabilities:Data";
constexpr char16_t kJobCancelKey[] = u"\\Printer.3DPrint:JobCancel";
constexpr char16_t kGCodeKey[] = u"\\Printer.3DPrint:GCode";
constexpr char16_t kConnectKey[] = u"\\Printer.3DPrint:Connect";
constexpr char16_t kDisconnectKey[] = u"\\Printer.3DPrint:Disconnect";

// Sizes in wide characters that a null output receives. They are fixed, not measured: a cached
// capability text larger than its size still leads to ErrBuffer and a second, larger request.
constexpr uint32_t kStatusCapacity = 128;
constexpr uint32_t kCapabilitiesCapacity = 65536;
constexpr uint32_t kTextCapacity = 1024;
constexpr uint32_t kStopWaitMs = 5000;

enum class Key { JobStatus, Capabilities, JobCancel, GCode, Connect, Disconnect, Unknown };

// The comparison is exact, including letter case. Two different keys lead to the same capabilities
// answer.
Key MatchKey(std::u16string_view key) {
  if (key == kJobStatusKey) return Key::JobStatus;
  if (key == kCapabilitiesKey || key == kCapabilitiesDataKey) return Key::Capabilities;
  if (key == kJobCancelKey) return Key::JobCancel;
  if (key == kGCodeKey) return Key::GCode;
  if (key == kConnectKey) return Key::Connect;
  if (key == kDisconnectKey) return Key::Disconnect;
  return Key::Unknown;
}

// Borrows the host's two pointers for one call. Capacity stays a pointer because handlers also
// write the needed size back through it. Each copy starts at the beginning of output, so a later
// copy replaces an earlier one; output must not be null by then.
struct Answer {
  char16_t* output;
  uint32_t* capacity;
  void copy(std::u16string_view text) const {
    if (*capacity > 0) CopyBounded(output, *capacity, text);
  }
};

// Works by successive overwriting: the command's own text comes first, then the completed status,
// then Done or Busy, so the order of the checks sets their priority.
Result JobStatus(PrintContext& context, const Answer& answer) {
  uint32_t openError = 0;
  // A failed exchange still returns Ok; the host learns of it only from the text.
  if (AsyncCommand(&context, answer.output, *answer.capacity, &openError, kStatusQueryCommand) == 0) {
    answer.copy(u"Communication error");
    return Result::Ok;
  }
  if (context.jobCompleted.load() != 0) {
    WriteLog("Query() Job is completed!\n");
    answer.copy(kCompletedStatus);
  }
  const int32_t code = context.lastStatusCode.load();
  // With code 9602, state JobEnded and job number -1, Done is written and then replaced by Busy.
  // With any other job number Done stays.
  if ((code == 9602 || code == 9509) && context.jobState.load() == JobEnded) {
    answer.copy(u"Done");
    if (context.jobNumber.load() == -1) answer.copy(u"Busy");
  }
  return Result::Ok;
}

// Sends the cancel command, then asks for the status to see whether the job has ended. The host
// may call this repeatedly: JobCancelling, kept in the context between calls, tells a repeated
// cancel from the first one.
Result JobCancel(PrintContext& context, const Answer& answer) {
  uint32_t openError = 0;
  // When the last code is already 9602 no cancel command is sent, and control goes straight on to
  // the status query below.
  if (context.lastStatusCode.load() == 9602) {
    if (isLastErrorE0(context)) {
      WriteLog("Query() Job is cancelled with E0!\n");
      answer.copy(kCompletedStatus);
    }
  } else if (AsyncCommand(&context, answer.output, *answer.capacity, &openError, kCancelCommand) == 0) {
    // The cancel command failed. If no cancel was under way, the job counts as completed at once.
    // During a cancel, only a port that can't be found or an E0 error gives the completed text;
    // otherwise output keeps what AsyncCommand left there.
    const int32_t state = context.jobState.load();
    if (state != JobCancelling) {
      context.jobCompleted.store(1);
      WriteLog("Query() Job is cancelled!\n");
      answer.copy(kCompletedStatus);
    } else if (openError == platform::kErrorFileNotFound) {
      context.jobCompleted.store(1);
      WriteLog("Query() Job is cancelled with USB unplug!\n");
      answer.copy(kCompletedStatus);
    } else if (isLastErrorE0(context)) {
      WriteLog("Query() Job is cancelled with error printing!\n");
      answer.copy(kCompletedStatus);
    }
    return Result::Ok;
  }

  // Must be set before returning to the host, since the next call's failure handling depends on
  // it.
  context.jobState.store(JobCancelling);
  // Cleared so that an error left by the cancel command isn't taken for an unplugged printer after
  // the status query.
  openError = 0;
  if (AsyncCommand(&context, answer.output, *answer.capacity, &openError, kStatusQueryCommand) == 0) {
    if (openError == platform::kErrorFileNotFound) {
      context.jobCompleted.store(1);
      WriteLog("Query() Job is cancelled done with USB unplug!\n");
      answer.copy(kCompletedStatus);
    } else {
      // The state stays JobCancelling here, so a later call can still finish the cancel.
      answer.copy(u"Ending");
    }
    return Result::Ok;
  }
  // Only this code moves the job from JobCancelling to JobEnded; with any other the cancel remains
  // pending.
  if (context.lastStatusCode.load() == 9602) {
    context.jobState.store(JobEnded);
    answer.copy(u"Done");
  }
  return Result::Ok;
}

Result Disconnect(PrintContext& context, const Answer& answer) {
  // This comes before the check for a null output, so a call that only asks for the size also
  // closes the port, and capacity is then left alone.
  if (ClosePortHandle(context)) {
    auto& serial = platform::Serial();
    serial.SetEvent(context.stopRequestEvent.get());
    // A wait result of 0 means the done event was signalled within the 5000 ms; anything else, a
    // timeout included, is reported as ErrFail.
    return serial.WaitForSingle(context.stopDoneEvent.get(), kStopWaitMs) == 0 ? Result::Ok : Result::ErrFail;
  }
  if (!answer.output) {
    *answer.capacity = kTextCapacity;
    return Result::Ok;
  }
  answer.copy(u"Printer Disconnect");
  WriteLog("Query() Printer.3DPrint:Disconnect : Printer Disconnect\n");
  return Result::Ok;
}

// Copies a cached capability text into the answer: Ok, or ErrBuffer (with the
// capacity needed) when it does not fit. The
// entry fits a capacity of at least textBytes, so that is the capacity a host
// must come back with.
Result CopyCached(const MergedConfig& entry, const Answer& answer) {
  // Bytes are rounded up to wide characters to place the terminator behind the text: 10 bytes give
  // index 5, and 11 bytes give index 6, past the half-filled character.
  const uint32_t units = (entry.textBytes + 1) / 2;
  if (entry.textBytes > *answer.capacity) {
    *answer.capacity = entry.textBytes;
    return Result::ErrBuffer;
  }
  std::memcpy(answer.output, entry.text.get(), entry.textBytes);
  // The copy may end inside a character or without a terminator.
  const uint32_t last = std::min(units, *answer.capacity - 1);
  answer.output[last] = 0;
  return Result::Ok;
}

Result Capabilities(void** contextRef, PrintContext& context, const Answer& answer) {
  WriteLog("Query() Printer.3DPrint:GetDeviceCapabilities begin\n");
  const std::u16string_view deviceId = DeviceId(context.device);
  if (!deviceId.empty()) {
    WriteLog("Query() PIDVID = %s\n", std::u16string(deviceId).c_str());
  } else {
    WriteLog("Query() Error - Printing...\n");
  }

  // Held until the function returns, because the entry FindMergedConfig points to is copied from
  // while the lock is still owned.
  platform::LockHolder hold(DriverLock());
  const int32_t state = context.jobState.load();
  // While a job is active no query is sent to the printer; the host gets the cached text, or
  // ErrAccess if there is none.
  if (state != JobIdle && state != JobEnded) {
    const MergedConfig* cached = FindMergedConfig(context.portPath.c_str());
    if (!cached) return Result::ErrAccess;
    return CopyCached(*cached, answer);
  }

  bool success = false;
  Result result = Result::Ok;
  if (AsyncQueryPrintInfoCommand(contextRef, answer.output, *answer.capacity, kCartridgeQueryCommand) == 0) {
    WriteLog("Query() Printer.3DPrint:GetDeviceCapabilities: Could not query the cartridge state\n");
    // The lookup comes after the query because that query may have found the printer on another
    // port and replaced the path.
    const MergedConfig* cached = FindMergedConfig(context.portPath.c_str());
    if (!cached) {
      WriteLog("Query() Config could not be found in map!\n");
    } else {
      result = CopyCached(*cached, answer);
    }
    success = true;
  } else {
    if (context.cartridge1 && IsProfessionalDevice(DeviceId(context.device))) {
      // A failure here is only logged; the merge goes ahead with the cartridge data already read.
      if (AsyncQueryPrintInfoCommand(contextRef, answer.output, *answer.capacity, kTemperatureQueryCommand) == 0) {
        WriteLog("Query() Printer.3DPrint:GetDeviceCapabilities: Could not query the tempterature state\n");
      } else {
        WriteLog("Query() temperatureInfo = %S\n", context.cartridge1->temperatureInfo.c_str());
      }
    }
    success = ReadAndMergeConfig(&context, answer.output, *answer.capacity) == 1;
  }

  // The host's buffer may hold no terminator when nothing was copied into it.
  size_t length = 0;
  while (length < *answer.capacity && answer.output[length] != 0) ++length;
  const std::u16string_view text(answer.output, length);
  DebugPrint("Query() PDC config merge strFind Area: %s\n",
             FindElement(text, u"<psk3d:Job3DOutputAreaWidth>", u"</psk3d:Job3DOutputAreaWidth>").c_str());
  DebugPrint("Query() PDC config merge strFind Filament Type: %s\n",
             FindElement(text, u"<psk3d:Job3DMaterialType>", u"</psk3d:Job3DMaterialType>").c_str());
  DebugPrint("Query() PDC config merge strFind Filament Color: %s\n",
             FindElement(text, u"<psk3d:MaterialColor>", u"</psk3d:MaterialColor>").c_str());
  WriteLog("Query() Printer.3DPrint:GetDeviceCapabilities %s: PDC config merge result: %s\n",
           context.portPath.c_str(), success ? u"success" : u"failed");
  // A failed merge gives ErrAccess. Otherwise result may still be ErrBuffer from the cached copy,
  // telling the host to return with the capacity stored there.
  if (!success) return Result::ErrAccess;
  return result;
}

}  // namespace

std::u16string FindElement(std::u16string_view text, std::u16string_view beginTag, std::u16string_view endTag) {
  const size_t begin = text.find(beginTag);
  const size_t end = text.find(endTag);
  if (begin == std::u16string_view::npos || end == std::u16string_view::npos) return {};
  // For "<a>x</a>" begin is 0, end is 4 and stop is 8, so the whole text is returned. For
  // "</a><a>" stop and begin are both 4, and the answer is empty.
  const size_t stop = end + endTag.size();
  if (stop <= begin) return {};
  return std::u16string(text.substr(begin, stop - begin));
}

Result AnswerQuery(const char16_t* key, const char16_t* argument, char16_t* output, uint32_t* capacity,
                   void** contextRef) {
  WriteLog("Query(%s, %s)\n", key, argument);
  if (!key) return Result::ErrArg;
  const Key which = MatchKey(std::u16string_view(key, WideLength(key)));
  // An unknown key is rejected before capacity and context are looked at, so it gives ErrFail even
  // when those are null.
  if (which == Key::Unknown) return Result::ErrFail;
  if (!capacity) return Result::ErrArg;
  PrintContext* context = contextRef ? static_cast<PrintContext*>(*contextRef) : nullptr;
  if (!context) return Result::ErrArg;
  const Answer answer{output, capacity};

  // Apart from Disconnect, a null output is answered here before any handler runs, so asking for a
  // size neither talks to the printer nor changes the job state.
  switch (which) {
    case Key::JobStatus:
      if (!output) {
        *capacity = kStatusCapacity;
        return Result::Ok;
      }
      return JobStatus(*context, answer);
    case Key::Capabilities:
      if (!output) {
        *capacity = kCapabilitiesCapacity;
        return Result::Ok;
      }
      return Capabilities(contextRef, *context, answer);
    case Key::JobCancel:
      if (!output) {
        *capacity = kTextCapacity;
        return Result::Ok;
      }
      return JobCancel(*context, answer);
    case Key::GCode:
      if (!output) {
        *capacity = kTextCapacity;
        return Result::Ok;
      }
      answer.copy(u"N/A");
      WriteLog("Query() Printer.3DPrint:GCode\n");
      return Result::Ok;
    case Key::Connect:
      if (!output) {
        *capacity = kTextCapacity;
        return Result::Ok;
      }
      answer.copy(u"Printer connect");
      WriteLog("Query() Printer.3DPrint:Connect : Printer connect\n");
      return Result::Ok;
    case Key::Disconnect:
      return Disconnect(*context, answer);
    case Key::Unknown:
      break;
  }
  return Result::ErrFail;
}

}  // namespace jex
