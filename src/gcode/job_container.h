#pragma once
// The 3w container of encrypted jobs: an 8192-byte header block followed by
// the AES-256-ECB encryption (PKCS#7 padded) of the format-3 header text, the
// job file's bytes and 0 to 15 LF bytes that make the plain text a multiple of
// 16 bytes. It is built beside the job file: "<job>.tmp" holds the plain text,
// "<job>.3w" the container.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gcode/job_container_key.h"
#include "platform/file.h"

namespace jex {

// Every path built here fits in this many UTF-16 characters with its terminator.
constexpr size_t kJobPathCapacity = 260;
constexpr size_t kHeaderBlockSize = 8192;
constexpr size_t kCipherBlockSize = 16;

// The file beside `jobPath` named by appending `suffix` (".tmp", ".3w"). False
// when the job path is empty or the result would not fit kJobPathCapacity.
bool jobSidePath(std::u16string_view jobPath, std::u16string_view suffix, std::u16string* out);

// The fixed header block that opens every container.
const uint8_t* headerBlockBytes();

// Writes the format-3 header text and then the bytes of `sourcePath` to
// `destinationPath` (created or emptied). False, with the reason logged, when
// the source cannot be read or the destination cannot be written.
bool prependHeader(const char16_t* sourcePath, const char16_t* destinationPath, int32_t totalLayers,
                   int32_t extruder, std::string_view machine, double totalFilament);

enum class PaddingResult { Ok, NotOpened, NotWritten };
// Appends LF bytes to `path` until its length is a multiple of 16.
PaddingResult addPadding(const char16_t* path);

// Writes the header block to `container`.
bool writeHeaderBlock(platform::File& container);

// Writes the header block and then the encryption of all of `plain` (a
// multiple of 16 bytes long) to `container`. False, with the reason logged, on
// a read, cipher or write failure.
bool encryptJobFile(platform::File& plain, platform::File& container, const JobKey& key);

// Builds "<job>.3w" for the job at `jobPath` and the printer `deviceId`, and
// on success copies the container's path into `jobPath`, answering 1. Answers
// 0 with `jobPath` unchanged on failure, among others when the job key setting
// is missing or invalid (nothing is written then). `capacity` is the size of
// the caller's buffer in characters; it must hold the job path plus 3
// characters and the terminator.
int32_t doEncoding(char16_t* jobPath, std::u16string_view deviceId, size_t capacity = kJobPathCapacity);

}  // namespace jex
