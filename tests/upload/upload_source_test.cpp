// The job data read from disk a packet at a time: the header and the file as
// one stream, and a file that fails or ends early in the middle of an upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "link/status_reply.h"
#include "link/upload_packets.h"
#include "link/upload_source.h"
#include "platform/error_codes.h"
#include "platform/file.h"
#include "support/wide.h"
#include "upload_fixture.h"

namespace {

using namespace jex;
using namespace jex::test;

// Checks the reading of job data on its own and inside a transfer that loses its file halfway.
// Pieces drains a source until a read comes back short, with a capacity of at most 64 because of
// its local buffer. ShortReads stands in for the file system while it lives and stops reads after
// a byte budget, which lets the fault test break off a transfer inside packet 2 and check that
// just the two whole packets went out.
std::string Pieces(UploadSource& source, uint32_t capacity) {
  std::string out;
  unsigned char piece[64];
  for (;;) {
    uint32_t n = 0;
    EXPECT_TRUE(ReadUploadPiece(source, piece, capacity, &n));
    out += std::string(reinterpret_cast<char*>(piece), n) + "|";
    // A full piece does not tell whether more follows, so the end shows only as a short one. Five
    // bytes read in fives give a full piece and then an empty one.
    if (n < capacity) return out;
  }
}

TEST_F(UploadTest, pieces_run_from_the_header_into_the_file) {
  const std::string path = dir.File("piece.bin");
  WriteTextFile(path, "XYZ");
  struct Case {
    std::string header;
    uint32_t capacity;
    const char* pieces;
  };
  // The cases put the seam between header and file inside a piece ("efXY"), on a piece boundary
  // ("abc|XYZ") and nowhere, with an empty header.
  for (const Case& c : {Case{"abcdef", 4, "abcd|efXY|Z|"}, Case{"", 2, "XY|Z|"}, Case{"ab", 5, "abXYZ||"},
                        Case{"abc", 3, "abc|XYZ||"}}) {
    UploadSource piecewise;
    ASSERT_TRUE(OpenUploadSource(U16(path).c_str(), c.header, &piecewise));
    EXPECT_EQ(UploadSize(piecewise), c.header.size() + 3);
    EXPECT_EQ(Pieces(piecewise, c.capacity), c.pieces) << c.header << " in pieces of " << c.capacity;
  }
  UploadSource missing;
  EXPECT_FALSE(OpenUploadSource(U16(dir.File("absent.bin")).c_str(), "", &missing));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

// The native files, with reads that stop after `budget` bytes: they fail with
// `code`, or (code 0) the file seems to end there.
class ShortReads final : public platform::FileSystem {
 public:
  // Installs itself for the whole process, so just one instance may be alive at a time; the
  // destructor puts the native files back.
  ShortReads(int64_t budget, uint32_t code) : budget_(budget), code_(code) { platform::SetFileSystemForTesting(this); }
  ~ShortReads() override { platform::SetFileSystemForTesting(nullptr); }
  // A copy would uninstall the replacement in its destructor while the first object was still in
  // use.
  ShortReads(const ShortReads&) = delete;
  ShortReads& operator=(const ShortReads&) = delete;

  platform::FileId Open(const char16_t* path, platform::FileMode mode) override { return native().Open(path, mode); }
  int64_t Read(platform::FileId file, void* buffer, size_t size) override {
    // With the budget spent, 0 stands for the end of the file and -1 for a failure whose code is
    // in the last error.
    if (budget_ <= 0) {
      if (code_ == 0) return 0;
      platform::SetLastError(code_);
      return -1;
    }
    // The request is cut to what is left, so the fault comes one read later: with 100 bytes left,
    // a request for 8192 returns 100 and the next one fails.
    const int64_t n = native().Read(file, buffer, static_cast<size_t>(std::min<int64_t>(budget_, size)));
    if (n > 0) budget_ -= n;
    return n;
  }
  bool Write(platform::FileId file, const void* data, size_t size) override { return native().Write(file, data, size); }
  // The full size is still reported, so the upload announces the whole job before it meets the
  // fault.
  int64_t Size(platform::FileId file) override { return native().Size(file); }
  bool Seek(platform::FileId file, int64_t offset) override { return native().Seek(file, offset); }
  bool SeekEnd(platform::FileId file) override { return native().SeekEnd(file); }
  bool Close(platform::FileId file) override { return native().Close(file); }
  bool Move(const char16_t* from, const char16_t* to) override { return native().Move(from, to); }
  bool Remove(const char16_t* path) override { return native().Remove(path); }

 private:
  static platform::FileSystem& native() { return platform::NativeFiles(); }
  int64_t budget_;
  uint32_t code_;
};

struct ReadFault {
  const char* name;
  uint32_t code;  // 0: the file ends early
  const char* message;
};

class UploadReadFaults : public UploadTest, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(UploadReadFaults, a_job_file_that_cannot_be_read_on_ends_the_upload_without_a_gap) {
  const ReadFault f = GetParam();
  const std::string header = "; header\r\n";
  const std::string job = JobText(6 * 8192);
  // Packets 0 and 1 can be read whole; packet 2 cannot.
  ShortReads reads(int64_t{2} * 8192 - static_cast<int64_t>(header.size()) + 100, f.code);
  // The header takes no budget, since it does not come from the file. Its 10 bytes leave a budget
  // of 16474, so packet 2 finds 100 of its 8192 bytes.
  Run(job, header);
  EXPECT_TRUE(Logged(f.message)) << LogText();
  Wire wire = ParseWire(serial.writes());
  EXPECT_TRUE(wire.wellFormed);
  EXPECT_EQ(wire.command, "JEXv3/upload=3D_Builder.3w," + std::to_string(header.size() + job.size()));
  ASSERT_EQ(wire.packets.size(), 2u);
  EXPECT_TRUE(wire.Payload() == (header + job).substr(0, 2 * 8192));
  EXPECT_FALSE(wire.finished);
  EXPECT_EQ(context->jobState.load(), JobSendingData);
  EXPECT_FALSE(Logged("PrintFile() Job sent to the printer"));
  // The 100 bytes that could still be read for packet 2 are not counted, as that packet is not
  // sent.
  EXPECT_EQ(context->uploadBytesSent.load(), 2u * 8192);
  ExpectCleanEnd();
}

// 1117 is 0x45D. An early end sets no error in ShortReads, yet it is logged as 0x26, the Windows
// code for end of file.
INSTANTIATE_TEST_SUITE_P(
    upload_test, UploadReadFaults,
    ::testing::Values(ReadFault{"read_error", 1117, "PrintFile() Failed to read the job data: 0x0000045D"},
                      ReadFault{"file_cut_short", 0, "PrintFile() Failed to read the job data: 0x00000026"}),
    [](const ::testing::TestParamInfo<ReadFault>& param) { return std::string(param.param.name); });

}  // namespace
