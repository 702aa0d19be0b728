#pragma once
// The job data of an upload: what goes into the packets after the upload
// command. A short header held in memory comes first, then the bytes of an open
// file, read in order one packet's payload at a time while the packets go out,
// so a job of any size is never held whole in memory.
//   plain models:      the job header text, then the rewritten G-code file up to
//                      its first zero byte (the firmware's job text ends there);
//   encrypting models: no header, then the whole 3w file.
// The preparation builds the source; the transfer only reads it.
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace jex {

// The upload command states the size in 32 bits: a larger job cannot be sent.
constexpr uint64_t kMaxUploadBytes = UINT32_MAX;

struct UploadSource {
  std::string header;      // sent first, whole
  platform::File file;     // open for reading, at the first byte to send
  uint64_t fileBytes = 0;  // bytes of the file that follow the header
  uint64_t handedOut = 0;  // bytes of header and file given to packets so far
};

// The job size the upload command states: the header and the file's bytes.
inline uint64_t UploadSize(const UploadSource& source) { return source.header.size() + source.fileBytes; }

// Makes `source` give `header`, then `fileBytes` bytes of the open `file`
// from where it stands.
void SetUploadSource(UploadSource* source, std::string header, platform::File file, uint64_t fileBytes);

// A source of `header` and the whole file at `path`. False, with the platform
// error in GetLastError(), when the file cannot be opened or its size read.
bool OpenUploadSource(const char16_t* path, std::string header, UploadSource* source);

// Copies the next bytes of the job, up to `capacity`, to `out` and answers how
// many in `count`; fewer than `capacity` only at the end of the job. False when
// the file cannot be read or ends before `fileBytes` (the platform error is in
// GetLastError(), kErrorHandleEof for a file cut short): the job cannot go on,
// since every later packet would leave a gap in what the printer gets.
bool ReadUploadPiece(UploadSource& source, unsigned char* out, uint32_t capacity, uint32_t* count);

}  // namespace jex
