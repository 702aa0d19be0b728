// The container is built in streaming steps (header text and job into the
// temporary file, padding, then encryption chunk by chunk into the container)
// so that a large job is never held in memory, let alone twice.
#include "gcode/job_container.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "base/diagnostic_log.h"
#include "device/supported_devices.h"
#include "gcode/job_header.h"
#include "gcode/job_statistics.h"
#include "platform/cipher.h"

namespace jex {

namespace {

using platform::File;
using platform::FileMode;

// One mebibyte per read bounds the memory used whatever the job's length; encryptJobFile holds two
// such buffers at a time.
constexpr size_t kChunkSize = 1 << 20;

// The block starts as all zeros, so the bytes that no put call covers stay zero. Offsets count
// from the start of the block, and put advances its own copy of the offset byte by byte.
std::array<uint8_t, kHeaderBlockSize> MakeHeaderBlock() {
  std::array<uint8_t, kHeaderBlockSize> block{};
  auto put = [&block](size_t offset, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) block[offset++] = b;
  };
  put(0, {'3', 'D', 'P', 'F'});
  put(4, {'N', 'K', 'G', '1'});
  put(8, {'3', 'W', 'T', 'W'});
  put(12, {0x01, 0x02, 0x00, 0x00});  // 513, little-endian
  // The byte order changes here: this field reads 0x12 * 256 + 0x4C = 4684, while the one before
  // reads 0x01 + 0x02 * 256 = 513. Spelling out the bytes keeps both independent of the
  // processor's own order.
  put(16, {0x00, 0x00, 0x12, 0x4C});  // 4684, big-endian
  put(4704, {'T', 'a', 'g', 'E'});
  put(4708, {'J', '2', '5', '6'});
  put(4712, {0x00, 0x00, 0x01, 0xC0});  // 448, big-endian
  return block;
}

// Answers null instead of throwing when memory runs out, so each caller has to test the result.
// The bytes are uninitialised.
std::unique_ptr<uint8_t[]> NewChunk(size_t size) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]); }

// The length of the zero-terminated text in `buffer`, or `capacity` when no
// terminator stands within it.
size_t BoundedLength(const char16_t* buffer, size_t capacity) {
  size_t length = 0;
  while (length < capacity && buffer[length]) ++length;
  return length;
}

}  // namespace

// The extra 1 counts the terminator. With ".3w" the longest job path is 256 characters (256 + 3 +
// 1 = 260), with ".tmp" it is 255; doEncoding needs both names, so 255 is its limit.
bool jobSidePath(std::u16string_view jobPath, std::u16string_view suffix, std::u16string* out) {
  // The name is the job's own path with the suffix appended, so the file lies
  // beside the job whatever form the path has (a bare file name included).
  if (jobPath.empty() || jobPath.size() + suffix.size() + 1 > kJobPathCapacity) return false;
  out->assign(jobPath);
  out->append(suffix);
  return true;
}

const uint8_t* headerBlockBytes() {
  // Built on the first call and kept until the program ends, so the pointer stays valid for every
  // caller.
  static const std::array<uint8_t, kHeaderBlockSize> block = MakeHeaderBlock();
  return block.data();
}

// Writes the header text and then copies the job behind it chunk by chunk. The source is opened
// and the chunk allocated before the destination, so an unreadable job or a lack of memory ends
// the call before the destination is touched.
bool prependHeader(const char16_t* sourcePath, const char16_t* destinationPath, int32_t totalLayers,
                   int32_t extruder, std::string_view machine, double totalFilament) {
  std::string header = formatHeaderText(HeaderFormat::Encrypted3, machine, totalLayers, totalFilament, extruder);
  // A job that cannot be read is not wrapped: a container holding the header
  // alone would be sent and reported as a job.
  File source = File::Open(sourcePath, FileMode::Read);
  if (!source.valid()) {
    WriteLog("prependHeader() failed to open '%s'\n", sourcePath);
    return false;
  }
  std::unique_ptr<uint8_t[]> chunk = NewChunk(kChunkSize);
  if (!chunk) {
    WriteLog("prependHeader() out of memory\n");
    return false;
  }
  File destination = File::Open(destinationPath, FileMode::Write);
  if (!destination.valid()) {
    WriteLog("prependHeader() failed to create '%s'\n", destinationPath);
    return false;
  }
  if (!destination.Write(header.data(), header.size())) {
    WriteLog("prependHeader() failed to write '%s'\n", destinationPath);
    return false;
  }
  for (;;) {
    // A negative count is a failure and 0 is the end of the job; taking one for the other would
    // pass off a cut job as complete.
    int64_t n = source.Read(chunk.get(), kChunkSize);
    if (n < 0) {
      WriteLog("prependHeader() failed to read '%s'\n", sourcePath);
      return false;
    }
    if (n == 0) break;
    if (!destination.Write(chunk.get(), static_cast<size_t>(n))) {
      WriteLog("prependHeader() failed to write '%s'\n", destinationPath);
      return false;
    }
  }
  // Close counts as part of the writing: a failure it reports makes the whole result false.
  if (!destination.Close()) {
    WriteLog("prependHeader() failed to write '%s'\n", destinationPath);
    return false;
  }
  return true;
}

PaddingResult addPadding(const char16_t* path) {
  File file = File::Open(path, FileMode::ReadUpdate);
  if (!file.valid()) {
    WriteLog("addPadding() failed to open '%s'\n", path);
    return PaddingResult::NotOpened;
  }
  int64_t length = file.Size();
  if (length < 0) {
    WriteLog("addPadding() failed to write '%s'\n", path);
    return PaddingResult::NotWritten;
  }
  // A length of 100 leaves a rest of 4, so 12 line feeds bring it to 112; a length of 96 leaves 0
  // and nothing is added.
  size_t rest = static_cast<size_t>(length % kCipherBlockSize);
  if (rest != 0) {
    char lineFeeds[kCipherBlockSize];
    std::memset(lineFeeds, '\n', sizeof lineFeeds);
    if (!file.SeekEnd() || !file.Write(lineFeeds, kCipherBlockSize - rest)) {
      WriteLog("addPadding() failed to write '%s'\n", path);
      return PaddingResult::NotWritten;
    }
  }
  if (!file.Close()) {
    WriteLog("addPadding() failed to write '%s'\n", path);
    return PaddingResult::NotWritten;
  }
  return PaddingResult::Ok;
}

bool writeHeaderBlock(platform::File& container) { return container.Write(headerBlockBytes(), kHeaderBlockSize); }

// Writes the header block unencrypted, then feeds the plain text through one cipher object, whose
// state carries over from chunk to chunk. Both files stay open, and the caller closes the
// container and removes it on failure.
bool encryptJobFile(platform::File& plain, platform::File& container, const JobKey& key) {
  std::unique_ptr<uint8_t[]> input = NewChunk(kChunkSize);
  // The additional block leaves room for bytes the cipher held back from an earlier Update and
  // releases with a later one.
  std::unique_ptr<uint8_t[]> output = NewChunk(kChunkSize + kCipherBlockSize);
  if (!input || !output) {
    WriteLog("encryptJobFile() out of memory\n");
    return false;
  }
  platform::Aes256EcbEncryptor cipher;
  if (!cipher.Init(key.bytes)) {
    WriteLog("encryptJobFile() the cipher could not be set up\n");
    return false;
  }
  if (!writeHeaderBlock(container)) {
    WriteLog("encryptJobFile() failed to write the header block\n");
    return false;
  }
  for (;;) {
    int64_t n = plain.Read(input.get(), kChunkSize);
    if (n < 0) {
      WriteLog("encryptJobFile() failed to read the job text\n");
      return false;
    }
    if (n == 0) break;
    size_t produced = 0;
    if (!cipher.Update(input.get(), static_cast<size_t>(n), output.get(), &produced)) {
      WriteLog("encryptJobFile() encryption failed\n");
      return false;
    }
    if (produced > 0 && !container.Write(output.get(), produced)) {
      WriteLog("encryptJobFile() failed to write the body\n");
      return false;
    }
  }
  size_t produced = 0;
  // Final must run once after the last Update, as it delivers the closing padding block. With
  // PKCS#7, plain text that already fills its blocks gains a whole one: 96 bytes become 112, and
  // the container 8192 + 112 = 8304.
  if (!cipher.Final(output.get(), &produced)) {
    WriteLog("encryptJobFile() encryption failed\n");
    return false;
  }
  if (!container.Write(output.get(), produced)) {
    WriteLog("encryptJobFile() failed to write the body\n");
    return false;
  }
  return true;
}

// Runs the steps in a fixed order: check the paths, read the key, gather the figures, write and
// pad the temporary file, then encrypt it into the container. Each failure answers 0, and jobPath
// is changed only at the very end, so until then it still names the original job.
int32_t doEncoding(char16_t* jobPath, std::u16string_view deviceId, size_t capacity) {
  if (!jobPath || capacity == 0) return 0;
  // A result equal to capacity means that no terminator was found, which the check below refuses.
  const size_t pathLength = BoundedLength(jobPath, capacity);
  const std::u16string_view job(jobPath, pathLength);
  std::u16string tempPath;
  std::u16string containerPath;
  // A cut path would name another file, so a path that does not fit is refused.
  if (pathLength == capacity || !jobSidePath(job, u".tmp", &tempPath) || !jobSidePath(job, u".3w", &containerPath) ||
      containerPath.size() + 1 > capacity) {
    // The copy is bounded by pathLength, so even a buffer without a terminator can be logged.
    const std::u16string shown(job);
    WriteLog("doEncoding() the job path is empty or too long for its container: '%s'\n", shown);
    return 0;
  }

  // The key is read before any file is written, so a missing or invalid setting leaves nothing on
  // disk. Its destructor wipes the bytes on every way out of this function.
  JobKey key;
  switch (readJobKey(key)) {
    case JobKeyResult::Ok:
      break;
    case JobKeyResult::Missing:
      WriteLog("doEncoding() the job key setting '%s' is missing in '%s'\n", kJobKeyValue, kJobKeyPath);
      return 0;
    case JobKeyResult::Invalid:
      WriteLog("doEncoding() the job key setting '%s' in '%s' is not 32 printable ASCII characters\n",
               kJobKeyValue, kJobKeyPath);
      return 0;
  }

  // These starting values go into the header text if getGCodeInfo leaves them as they are.
  int32_t totalLayers = 1;
  double totalFilament = 0.0;
  const std::u16string jobCopy(job);
  getGCodeInfo(jobCopy.c_str(), totalLayers, totalFilament);
  WriteLog("doEncoding() Total Layers: %d, Total filament: %.2f\n", totalLayers, totalFilament);
  const std::string machine = getMachineType(deviceId);

  if (!prependHeader(jobCopy.c_str(), tempPath.c_str(), totalLayers, 1, machine, totalFilament)) return 0;

  // Padding has to follow prependHeader because the header text counts towards the length: 90
  // bytes of header and 1000 of job make 1090, which needs 14 line feeds to reach 1104.
  switch (addPadding(tempPath.c_str())) {
    case PaddingResult::Ok:
      break;
    case PaddingResult::NotOpened:
      WriteLog("doEncoding() failed to open '%s'\n", tempPath);
      return 0;
    case PaddingResult::NotWritten:
      return 0;
  }

  File plain = File::Open(tempPath.c_str(), FileMode::Read);
  if (!plain.valid()) {
    WriteLog("doEncoding() failed to open '%s'\n", tempPath);
    return 0;
  }
  File container = File::Open(containerPath.c_str(), FileMode::Write);
  if (!container.valid()) {
    WriteLog("doEncoding() failed to open '%s'\n", containerPath);
    return 0;
  }
  bool written = encryptJobFile(plain, container, key);
  // Closing comes before the removal below, since Windows can refuse to delete a file that is
  // still open. It also runs when encryption failed, and its own failure counts as a failed write.
  if (!container.Close()) written = false;
  if (!written) {
    // A partial container must not be mistaken for a job later.
    platform::Files().Remove(containerPath.c_str());
    WriteLog("doEncoding() failed to write '%s'\n", containerPath);
    return 0;
  }
  // This overwrites the buffer that job views, so job must not be used afterwards. The earlier
  // capacity check ensures room: a 10-character path becomes 13, and with the terminator 14 * 2 =
  // 28 bytes are copied.
  std::memcpy(jobPath, containerPath.c_str(), (containerPath.size() + 1) * sizeof(char16_t));
  return 1;
}

}  // namespace jex
