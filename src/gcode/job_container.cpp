#include "gcode/job_container.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "base/diagnostic_log.h"
#include "device/supported_devices.h"
#include "gcode/job_header.h"
#include "gcode/job_statistics.h"
#include "gcode/scratch_file.h"
#include "platform/cipher.h"

namespace jex {

namespace {

using platform::File;
using platform::FileMode;

constexpr size_t kChunkSize = 1 << 20;

std::array<uint8_t, kHeaderBlockSize> MakeHeaderBlock() {
  std::array<uint8_t, kHeaderBlockSize> block{};
  auto put = [&block](size_t offset, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) block[offset++] = b;
  };
  put(0, {'3', 'D', 'P', 'F'});
  put(4, {'N', 'K', 'G', '1'});
  put(8, {'3', 'W', 'T', 'W'});
  put(12, {0x01, 0x02, 0x00, 0x00});  // 513, little-endian
  put(16, {0x00, 0x00, 0x12, 0x4C});  // 4684, big-endian
  put(4704, {'T', 'a', 'g', 'E'});
  put(4708, {'J', '2', '5', '6'});
  put(4712, {0x00, 0x00, 0x01, 0xC0});  // 448, big-endian
  return block;
}

std::unique_ptr<uint8_t[]> NewChunk(size_t size) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]); }

// The length of the zero-terminated text in `buffer`, or `capacity` when no
// terminator stands within it.
size_t BoundedLength(const char16_t* buffer, size_t capacity) {
  size_t length = 0;
  while (length < capacity && buffer[length]) ++length;
  return length;
}

// Encrypts `size` bytes and writes what the cipher gives back.
bool EncryptPiece(platform::Aes256EcbEncryptor& cipher, const uint8_t* in, size_t size, uint8_t* out,
                  platform::File& container) {
  size_t produced = 0;
  if (!cipher.Update(in, size, out, &produced)) {
    WriteLog("encryptJobFile() encryption failed\n");
    return false;
  }
  if (produced > 0 && !container.Write(out, produced)) {
    WriteLog("encryptJobFile() failed to write the body\n");
    return false;
  }
  return true;
}

struct ContainerPaths {
  std::u16string job;
  std::u16string container;
  std::u16string scratchPrefix;
};

// The container's paths for the host's buffer; false, logged, when the job
// path is empty or a path would not fit (a cut path would name another file).
bool ContainerPathsFor(const char16_t* jobPath, size_t capacity, ContainerPaths* paths) {
  const size_t pathLength = BoundedLength(jobPath, capacity);
  const std::u16string_view job(jobPath, pathLength);
  paths->job.assign(job);
  paths->scratchPrefix = ScratchFile::PrefixBeside(paths->job.c_str(), kContainerScratchName);
  if (pathLength == capacity || !jobSidePath(job, u".3w", &paths->container) ||
      paths->container.size() + 1 > capacity || !ScratchFile::Fits(paths->scratchPrefix)) {
    WriteLog("doEncoding() the job path is empty or too long for its container: '%s'\n", paths->job);
    return false;
  }
  return true;
}

bool ReadKey(JobKey& key) {
  switch (readJobKey(key)) {
    case JobKeyResult::Ok:
      return true;
    case JobKeyResult::Missing:
      WriteLog("doEncoding() the job key setting '%s' is missing in '%s'\n", kJobKeyValue, kJobKeyPath);
      return false;
    case JobKeyResult::Invalid:
      WriteLog("doEncoding() the job key setting '%s' in '%s' is not 32 printable ASCII characters\n",
               kJobKeyValue, kJobKeyPath);
      return false;
  }
  return false;
}

}  // namespace

bool jobSidePath(std::u16string_view jobPath, std::u16string_view suffix, std::u16string* out) {
  // The name is the job's own path with the suffix appended, so the file lies
  // beside the job whatever form the path has (a bare file name included).
  if (jobPath.empty() || jobPath.size() + suffix.size() + 1 > kJobPathCapacity) return false;
  out->assign(jobPath);
  out->append(suffix);
  return true;
}

const uint8_t* headerBlockBytes() {
  static const std::array<uint8_t, kHeaderBlockSize> block = MakeHeaderBlock();
  return block.data();
}

bool writeHeaderBlock(platform::File& container) { return container.Write(headerBlockBytes(), kHeaderBlockSize); }

bool encryptJobFile(std::string_view header, platform::File& job, platform::File& container, const JobKey& key) {
  std::unique_ptr<uint8_t[]> input = NewChunk(kChunkSize);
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
  // The plain text: the header text, the job's bytes, then LF bytes up to a
  // multiple of 16.
  uint64_t plainBytes = header.size();
  if (!EncryptPiece(cipher, reinterpret_cast<const uint8_t*>(header.data()), header.size(), output.get(), container))
    return false;
  for (;;) {
    int64_t n = job.Read(input.get(), kChunkSize);
    if (n < 0) {
      WriteLog("encryptJobFile() failed to read the job text\n");
      return false;
    }
    if (n == 0) break;
    plainBytes += static_cast<uint64_t>(n);
    if (!EncryptPiece(cipher, input.get(), static_cast<size_t>(n), output.get(), container)) return false;
  }
  const size_t rest = static_cast<size_t>(plainBytes % kCipherBlockSize);
  if (rest != 0) {
    uint8_t lineFeeds[kCipherBlockSize];
    std::memset(lineFeeds, '\n', sizeof lineFeeds);
    if (!EncryptPiece(cipher, lineFeeds, kCipherBlockSize - rest, output.get(), container)) return false;
  }
  size_t produced = 0;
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

int32_t encodeJob(platform::File& job, const JobStatistics* statistics, char16_t* jobPath,
                  std::u16string_view deviceId, size_t capacity, platform::File* container) {
  if (!jobPath || capacity == 0) return 0;
  ContainerPaths paths;
  if (!ContainerPathsFor(jobPath, capacity, &paths)) return 0;
  JobKey key;
  if (!ReadKey(key)) return 0;

  int32_t totalLayers = 1;
  double totalFilament = 0.0;
  if (job.valid() && statistics) {
    totalLayers = statistics->totalLayers;
    totalFilament = statistics->totalFilament;
  } else if (job.valid()) {
    job.Seek(0);
    getGCodeInfo(job, paths.job.c_str(), totalLayers, totalFilament);
  } else {
    WriteLog("getGCodeInfo() failed to open '%s'\n", paths.job);
  }
  WriteLog("doEncoding() Total Layers: %d, Total filament: %.2f\n", totalLayers, totalFilament);
  // A job that cannot be read is not wrapped: a container holding the header
  // alone would be sent and reported as a job.
  if (!job.valid() || !job.Seek(0)) {
    WriteLog("doEncoding() failed to open '%s'\n", paths.job);
    return 0;
  }
  const std::string header =
      formatHeaderText(HeaderFormat::Encrypted3, getMachineType(deviceId), totalLayers, totalFilament, 1);

  ScratchFile scratch;
  if (!scratch.create(paths.scratchPrefix)) {
    WriteLog("doEncoding() failed to open '%s'\n", paths.container);
    return 0;
  }
  if (!encryptJobFile(header, job, scratch.file(), key)) {
    // The partial container is removed with its scratch file.
    WriteLog("doEncoding() failed to write '%s'\n", paths.container);
    return 0;
  }
  if (!scratch.putInPlaceOf(paths.container.c_str())) {
    WriteLog("doEncoding() failed to open '%s'\n", paths.container);
    return 0;
  }
  std::memcpy(jobPath, paths.container.c_str(), (paths.container.size() + 1) * sizeof(char16_t));
  *container = scratch.release();
  container->Seek(0);
  return 1;
}

int32_t doEncoding(char16_t* jobPath, std::u16string_view deviceId, size_t capacity) {
  if (!jobPath || capacity == 0) return 0;
  File job;
  if (BoundedLength(jobPath, capacity) < capacity) job = File::Open(jobPath, FileMode::Read);
  File container;
  return encodeJob(job, nullptr, jobPath, deviceId, capacity, &container);
}

}  // namespace jex
