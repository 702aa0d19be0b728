#include "link/print_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/result.h"
#include "device/supported_devices.h"
#include "gcode/coordinate_flip.h"
#include "gcode/gcode.h"
#include "gcode/job_container.h"
#include "gcode/job_header.h"
#include "gcode/job_parameters.h"
#include "gcode/prime_lines.h"
#include "link/status_reply.h"
#include "link/upload_source.h"
#include "link/upload_transfer.h"
#include "link/upload_transfer_error.h"
#include "platform/file.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "state/library_state.h"
#include "state/merged_config_cache.h"
#include "state/print_context.h"

namespace jex {

namespace {

constexpr int32_t kDefaultSkipLine = 30;

// 8-bit text of the current locale; a character that does not convert becomes
// '?' so that the job parameters can still be read from the rest.
std::string NarrowLenient(std::u16string_view text) {
  std::string out;
  if (platform::WideToNarrow(text.data(), text.size(), &out)) return out;
  out.clear();
  out.reserve(text.size());
  for (char16_t c : text) {
    std::string piece;
    if (platform::WideToNarrow(&c, 1, &piece)) {
      out += piece;
    } else {
      out += '?';
    }
  }
  return out;
}

// The merged text of a cache entry up to its terminating zero.
std::u16string_view EntryText(const MergedConfig& entry) {
  auto* text = reinterpret_cast<const char16_t*>(entry.text.get());
  size_t units = entry.textBytes / sizeof(char16_t);
  size_t length = 0;
  while (length < units && text[length] != 0) ++length;
  return {text, length};
}

void LogAddSkirt(int32_t isAddSkirt) { WriteLog("PrintFile() isAddSkirt: %s\n", isAddSkirt == 1 ? u"True" : u"FALSE"); }

// What the preparation of a job for the printer starts from: the merged
// configuration when the printer has one (made by the capabilities query),
// else the fixed start-up block and the catalogue entry. Runs under driverLock.
struct JobSettings {
  const MergedConfig* merged = nullptr;
  std::string config;  // the merged configuration as 8-bit text
  int32_t skipLine = kDefaultSkipLine;
  int32_t printBedWidth = 0;
};

JobSettings CurrentJobSettings(const PrintContext& context) {
  JobSettings settings;
  settings.merged = FindMergedConfig(context.portPath.c_str());
  if (settings.merged) {
    settings.config = NarrowLenient(EntryText(*settings.merged));
    settings.printBedWidth = getPrintBedWidth(settings.config, DeviceId(context.device));
    settings.skipLine = getSkipLine(settings.config);
  } else {
    settings.printBedWidth = context.device ? context.device->BedAreaWidth : 0;
  }
  return settings;
}

// Rewrites the job file with the parameters of the merged configuration, or of
// the catalogue entry when the printer has none yet. Runs under driverLock.
void PrepareJobFile(PrintContext& context, const char16_t* jobPath) {
  const JobSettings settings = CurrentJobSettings(context);
  const int32_t skipLine = settings.skipLine;
  const int32_t printBedWidth = settings.printBedWidth;
  if (settings.merged) {
    flipXY(skipLine, printBedWidth, jobPath);
    WriteLog("PrintFile() skipLine: %d,  printBedWidth: %d\n", skipLine, printBedWidth);
    std::vector<std::string> commands;
    std::vector<PrimeLineSegment> segments = getPrimeLines(settings.config, commands);
    const int32_t isAddSkirt = checkAddSkirt(skipLine, jobPath, segments);
    if (isAddSkirt == 0) removePrimeLines(jobPath, commands);
    LogAddSkirt(isAddSkirt);
    return;
  }

  WriteLog("PrintFile() cannot get print configure.\n");
  WriteLog("PrintFile() Using config file: %s\n", context.configPath.c_str());
  flipXY(skipLine, printBedWidth, jobPath);
  WriteLog("PrintFile() skipLine: %d,  printBedWidth: %d\n", skipLine, printBedWidth);
  std::vector<std::string> commands;
  if (context.device) {
    commands.push_back(toNarrowString(context.device->PrimeLine1.value_or(u"")));
    commands.push_back(toNarrowString(context.device->PrimeLine2.value_or(u"")));
  }
  std::vector<PrimeLineSegment> segments = toPrimeLineSegments(commands);
  const int32_t isAddSkirt = checkAddSkirt(skipLine, jobPath, segments);
  if (isAddSkirt == 0) removePrimeLines(jobPath, commands);
  LogAddSkirt(isAddSkirt);
}

// The job file named by the host's buffer read whole, followed by a zero byte.
enum class ReadResult { Ok, NotOpened, NoMemory };
ReadResult ReadJobBytes(const char16_t* path, std::unique_ptr<char[]>* bytes, uint32_t* size) {
  platform::File file = platform::File::Open(path, platform::FileMode::Read);
  if (!file.valid()) return ReadResult::NotOpened;
  const int64_t length = file.Size();
  if (length < 0 || length > static_cast<int64_t>(UINT32_MAX - 1)) return ReadResult::NoMemory;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!buffer) return ReadResult::NoMemory;
  int64_t got = 0;
  while (got < length) {
    int64_t n = file.Read(buffer.get() + got, static_cast<size_t>(length - got));
    if (n <= 0) break;
    got += n;
  }
  buffer[got] = 0;
  *size = static_cast<uint32_t>(got);
  *bytes = std::move(buffer);
  return ReadResult::Ok;
}

// The job data of the upload, from the file named by the host's buffer: the
// whole 3w file for encoding devices; for the others the job header made from
// the job text, then the file up to its first zero byte. The file is read
// again packet by packet during the upload.
ReadResult MakeUploadSource(const char16_t* path, bool encoding, std::u16string_view deviceId,
                            UploadSource* source) {
  std::string header;
  uint64_t textBytes = UINT64_MAX;
  if (!encoding) {
    std::unique_ptr<char[]> text;
    uint32_t size = 0;
    if (ReadResult read = ReadJobBytes(path, &text, &size); read != ReadResult::Ok) return read;
    textBytes = std::strlen(text.get());
    header = plainJobHeader(std::string_view(text.get(), static_cast<size_t>(textBytes)), deviceId);
  }
  if (!OpenUploadSource(path, std::move(header), source)) return ReadResult::NotOpened;
  source->fileBytes = std::min(source->fileBytes, textBytes);
  if (UploadSize(*source) > kMaxUploadBytes) return ReadResult::NoMemory;
  return ReadResult::Ok;
}

// The end of a job whose upload phase threw: the transfer has closed its events;
// the port stays open for Cleanup and jobState keeps its value. `lastResult` is
// the success flag of the transfer's last port call: Partial when it succeeded.
Result ReportException(int32_t lastResult) {
  WriteLog("PrintFile() Generic Exception during print");
  WriteLog("PrintFile() Protocol Handler result: %d\n", lastResult);
  return lastResult != 0 ? Result::Partial : Result::Ok;
}

}  // namespace

std::string toNarrowString(std::u16string_view text) {
  static std::once_flag localeSwitched;
  std::call_once(localeSwitched, [] { platform::UseUserDefaultLocale(); });
  if (text.empty()) return {};
  return NarrowLenient(text);
}

Result ReadJobParameters(const PrintContext* context, int32_t* skipLine, int32_t* printBedWidth) {
  if (!context || !skipLine || !printBedWidth) return Result::ErrArg;
  platform::LockHolder hold(DriverLock());
  const JobSettings settings = CurrentJobSettings(*context);
  *skipLine = settings.skipLine;
  *printBedWidth = settings.printBedWidth;
  return Result::Ok;
}

Result RunPrintFile(char16_t* jobPath, const char16_t* text2, const char16_t* text3, int32_t jobNumber,
                    PrintContext* context) {
  GCode replies;
  WriteLog("PrintFile(%s, %s, %s, %d)\n", jobPath, text2, text3, jobNumber);
  if (!context || !jobPath) return Result::ErrArg;
  context->lastFirmwareError.assign("");
  context->jobNumber.store(jobNumber);

  try {
    platform::LockHolder hold(DriverLock());
    PrepareJobFile(*context, jobPath);
  } catch (...) {
    // The lock is released by the holder; the job file is left as the failed
    // step left it (each rewrite replaces the file only once it is complete).
    WriteLog("PrintFile() Generic Exception during job preparation\n");
    return Result::ErrFail;
  }

  const std::u16string_view deviceId = DeviceId(CurrentPortIdentity(*context).device);
  const bool encoding = IsEncodingDevice(deviceId);
  if (encoding) {
    WriteLog("PrintFile() doEncoding(%s, %s)\n", jobPath, text3);
    if (doEncoding(jobPath, deviceId) != 1) {
      WriteLog("PrintFile() do encoding failed!\n");
      return Result::Ok;
    }
  }

  try {
    UploadSource source;
    switch (MakeUploadSource(jobPath, encoding, deviceId, &source)) {
      case ReadResult::NotOpened:
        WriteLog("PrintFile() Failed to open '%s'\n", jobPath);
        return Result::Ok;
      case ReadResult::NoMemory:
        return Result::ErrBuffer;
      case ReadResult::Ok:
        break;
    }
    context->jobState.store(JobUploadStart);
    RunUploadTransfer(context, source, replies);
  } catch (const UploadTransferError& error) {
    return ReportException(error.lastResult);
  } catch (...) {
    return ReportException(0);
  }
  WriteLog("PrintFile() Protocol Handler result: %d\n", 0);
  return Result::Ok;
}

}  // namespace jex
