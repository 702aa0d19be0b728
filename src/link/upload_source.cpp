/*
 * Serves a job as one run of bytes, header first and file after, with handedOut as the single
 * position across both. Setting up a source puts that position back to zero, and each successful
 * read moves it on.
 */
#include "link/upload_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/error_codes.h"

namespace jex {

void SetUploadSource(UploadSource* source, std::string header, platform::File file, uint64_t fileBytes) {
  source->header = std::move(header);
  source->file = std::move(file);
  source->fileBytes = fileBytes;
  source->handedOut = 0;
}

bool OpenUploadSource(const char16_t* path, std::string header, UploadSource* source) {
  platform::File file = platform::File::Open(path, platform::FileMode::Read);
  if (!file.valid()) return false;
  const int64_t size = file.Size();
  if (size < 0) return false;
  SetUploadSource(source, std::move(header), std::move(file), static_cast<uint64_t>(size));
  return true;
}

bool ReadUploadPiece(UploadSource& source, unsigned char* out, uint32_t capacity, uint32_t* count) {
  *count = 0;
  const uint64_t total = UploadSize(source);
  const uint64_t left = total > source.handedOut ? total - source.handedOut : 0;
  const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(capacity, left));
  uint32_t filled = 0;
  // With a 100-byte header and a capacity of 8192, the first call copies 100 bytes here and leaves
  // up to 8092 for the file.
  if (source.handedOut < source.header.size()) {
    const size_t at = static_cast<size_t>(source.handedOut);
    filled = static_cast<uint32_t>(std::min<size_t>(wanted, source.header.size() - at));
    std::memcpy(out, source.header.data() + at, filled);
  }
  // A read may give fewer bytes than asked, so it repeats; the transfer takes a piece shorter than
  // a packet as the job's last.
  while (filled < wanted) {
    const int64_t n = source.file.Read(out + filled, wanted - filled);
    if (n < 0) return false;
    if (n == 0) {
      platform::SetLastError(platform::kErrorHandleEof);
      return false;
    }
    filled += static_cast<uint32_t>(n);
  }
  source.handedOut += filled;
  *count = filled;
  return true;
}

}  // namespace jex
