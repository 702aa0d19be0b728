#pragma once
// The 3w container of encrypted jobs: an 8192-byte header block followed by
// the AES-256-ECB encryption (PKCS#7 padded) of the format-3 header text, the
// job file's bytes and 0 to 15 LF bytes that make the plain text a multiple of
// 16 bytes. It is built in one streaming pass from the open job file into a
// scratch file beside the job, which becomes "<job>.3w" once it is complete:
// no clear-text copy of the job is made, and no half-written container ever
// stands under the container's name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gcode/job_container_key.h"
#include "gcode/job_statistics.h"
#include "platform/file.h"

namespace jex {

// Every path built here fits in this many UTF-16 characters with its terminator.
constexpr size_t kJobPathCapacity = 260;
constexpr size_t kHeaderBlockSize = 8192;
constexpr size_t kCipherBlockSize = 16;

// The name the container's scratch file begins with, in the job's folder.
inline constexpr char16_t kContainerScratchName[] = u"temp.3w.";

// The file beside `jobPath` named by appending `suffix` (".3w"). False when
// the job path is empty or the result would not fit kJobPathCapacity.
bool jobSidePath(std::u16string_view jobPath, std::u16string_view suffix, std::u16string* out);

// The fixed header block that opens every container.
const uint8_t* headerBlockBytes();

// Writes the header block to `container`.
bool writeHeaderBlock(platform::File& container);

// Writes the header block, then the encryption of `header` + the bytes of
// `job` (read from where it stands to its end) + the LF padding to
// `container`. False, with the reason logged, on a read, cipher or write
// failure.
bool encryptJobFile(std::string_view header, platform::File& job, platform::File& container, const JobKey& key);

// Builds "<job>.3w" for the prepared job `job` (open; or not valid when the
// job file could not be opened) that the host's buffer `jobPath` names, for
// the printer `deviceId`. `statistics` are the job's figures when the
// preparation knows them; without them the job is scanned first. On success
// copies the container's path into `jobPath`, hands the container, open at
// its start, to `*container` and answers 1. Answers 0 with `jobPath`
// unchanged and nothing built on failure, among others when the job key
// setting is missing or invalid. `capacity` is the size of the caller's
// buffer in characters; it must hold the job path plus 3 characters and the
// terminator.
int32_t encodeJob(platform::File& job, const JobStatistics* statistics, char16_t* jobPath,
                  std::u16string_view deviceId, size_t capacity, platform::File* container);

// encodeJob for the job file that `jobPath` names, which is opened here; the
// container is closed again.
int32_t doEncoding(char16_t* jobPath, std::u16string_view deviceId, size_t capacity = kJobPathCapacity);

}  // namespace jex
