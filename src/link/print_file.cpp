#include "link/print_file.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/result.h"
#include "device/supported_devices.h"
#include "gcode/gcode.h"
#include "gcode/job_container.h"
#include "gcode/job_header.h"
#include "gcode/job_parameters.h"
#include "gcode/job_preparation.h"
#include "gcode/job_statistics.h"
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
// Answers the job file as prepared, open at its start (not valid when the job
// file cannot be opened), with the figures its preparation learned.
PreparedJob PrepareJobFile(PrintContext& context, const char16_t* jobPath) {
  const JobSettings settings = CurrentJobSettings(context);
  const int32_t skipLine = settings.skipLine;
  const int32_t printBedWidth = settings.printBedWidth;
  JobPreparation job(jobPath);
  if (settings.merged) {
    job.flip(skipLine, printBedWidth);
    WriteLog("PrintFile() skipLine: %d,  printBedWidth: %d\n", skipLine, printBedWidth);
    std::vector<std::string> commands;
    std::vector<PrimeLineSegment> segments = getPrimeLines(settings.config, commands);
    const int32_t isAddSkirt = job.checkAddSkirt(skipLine, segments);
    if (isAddSkirt == 0) job.removePrimeLines(commands);
    LogAddSkirt(isAddSkirt);
    return job.finish();
  }

  WriteLog("PrintFile() cannot get print configure.\n");
  WriteLog("PrintFile() Using config file: %s\n", context.configPath.c_str());
  job.flip(skipLine, printBedWidth);
  WriteLog("PrintFile() skipLine: %d,  printBedWidth: %d\n", skipLine, printBedWidth);
  std::vector<std::string> commands;
  if (context.device) {
    commands.push_back(toNarrowString(context.device->PrimeLine1.value_or(u"")));
    commands.push_back(toNarrowString(context.device->PrimeLine2.value_or(u"")));
  }
  std::vector<PrimeLineSegment> segments = toPrimeLineSegments(commands);
  const int32_t isAddSkirt = job.checkAddSkirt(skipLine, segments);
  if (isAddSkirt == 0) job.removePrimeLines(commands);
  LogAddSkirt(isAddSkirt);
  return job.finish();
}

// The job data of the upload from the prepared file, open at its start: the
// whole 3w file for encoding devices; for the others the job header made from
// the job's figures, then the file up to its first zero byte. The file is
// read packet by packet during the upload.
enum class SourceResult { Ok, NotOpened, TooLarge };
SourceResult MakeUploadSource(PreparedJob&& job, bool encoding, std::u16string_view deviceId, const char16_t* path,
                              UploadSource* source) {
  if (!job.file.valid()) return SourceResult::NotOpened;
  const int64_t size = job.file.Size();
  if (size < 0) return SourceResult::NotOpened;
  std::string header;
  uint64_t textBytes = static_cast<uint64_t>(size);
  if (!encoding) {
    JobStatistics statistics;
    if (job.statistics && job.textBytes) {
      statistics = *job.statistics;
      textBytes = *job.textBytes;
    } else if (scanJobFile(job.file, path, &statistics, &textBytes) != Result::Ok || !job.file.Seek(0)) {
      return SourceResult::NotOpened;
    }
    header = plainJobHeader(statistics, deviceId);
  }
  SetUploadSource(source, std::move(header), std::move(job.file), std::min(static_cast<uint64_t>(size), textBytes));
  if (UploadSize(*source) > kMaxUploadBytes) return SourceResult::TooLarge;
  return SourceResult::Ok;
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

  // The job as prepared, and for encoding models then its container: what is
  // sent is read through these descriptors, never by name.
  PreparedJob job;
  try {
    platform::LockHolder hold(DriverLock());
    job = PrepareJobFile(*context, jobPath);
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
    platform::File container;
    const JobStatistics* statistics = job.statistics ? &*job.statistics : nullptr;
    if (encodeJob(job.file, statistics, jobPath, deviceId, kJobPathCapacity, &container) != 1) {
      WriteLog("PrintFile() do encoding failed!\n");
      return Result::Ok;
    }
    job.file = std::move(container);
    job.statistics.reset();
    job.textBytes.reset();
  }

  try {
    UploadSource source;
    switch (MakeUploadSource(std::move(job), encoding, deviceId, jobPath, &source)) {
      case SourceResult::NotOpened:
        WriteLog("PrintFile() Failed to open '%s'\n", jobPath);
        return Result::Ok;
      case SourceResult::TooLarge:
        return Result::ErrBuffer;
      case SourceResult::Ok:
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
