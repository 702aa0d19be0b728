// Linux only: the checks decrypt with OpenSSL and use the directory device tree.
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "device/supported_devices.h"
#include "gcode/job_container.h"
#include "gcode/job_header.h"
#include "platform/file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using namespace jex;
using jex::test::FileExists;
using jex::test::ReadTextFile;
using jex::test::TempDir;
using jex::test::U16;
using jex::test::U8;
using jex::test::Utf16LeToUtf8;
using jex::test::WriteTextFile;

// The tests' own key; nothing in the library knows it.
constexpr char kKey[] = "Test key: 32 printable ASCII ch.";
// sizeof counts the terminating zero as well, hence the minus one. The key tests below cut and
// extend this text and count on it being exactly 32 characters long.
static_assert(sizeof kKey - 1 == 32);
constexpr char kEncodingId[] = "VID_6B2E&PID_0B21";
constexpr char kKeyFile[] = "tree/SYSTEM/CurrentControlSet/Control/Print/jex3djobkey";

// Undoes the body with OpenSSL's own AES-256-ECB. Padding is left at its default, so
// EVP_DecryptFinal_ex checks the padding block and drops it, and n + final is the length of the
// plain text alone. A failed step answers a marker text, which then shows up in the comparison
// that fails.
std::string Decrypt(const std::string& body, const std::string& key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The update call may need room for one block more than its input, so the buffer is 16 bytes
  // longer than the body.
  std::string plain(body.size() + 16, '\0');
  int n = 0, final = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               nullptr) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                              reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())) ==
                1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &final) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return "<decryption failed>";
  plain.resize(static_cast<size_t>(n + final));
  return plain;
}

// One block encrypted without padding, to compare with a block of the body.
std::string EncryptBlock(const std::string& block, const std::string& key) {
  // With padding off, 16 bytes in give 16 bytes out of the update call, so no final call is
  // needed; any other length counts as a failure.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(32, '\0');
  int n = 0;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                              reinterpret_cast<const unsigned char*>(block.data()), 16) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok || n != 16) return "<encryption failed>";
  out.resize(16);
  return out;
}

// The encrypted header as text, spelled out here rather than taken from the library. The machine
// line ends in a bare line feed, the other lines in CR LF. The filament amount is passed as text
// so that a test states the rounded form itself. With F3E, 1 layer and 0.00 the header is 98 bytes
// long.
std::string Header3(const std::string& machine, int layers, const std::string& filament) {
  return "; filename = jex.3w\r\n; machine = " + machine + "\n; total_layers = " + std::to_string(layers) +
         "\r\n; total_filament = " + filament + "\r\n; extruder = 1\r\n";
}

// Adds line feeds up to the next multiple of 16; a text that already fits gets none. The 98-byte
// header alone grows by 14 to 112 bytes.
std::string Padded(std::string text) {
  while (text.size() % 16 != 0) text += '\n';
  return text;
}

class ContainerTest : public ::testing::Test {
 protected:
  // The log and the device catalogue outlive a single test, so both are cleared before and after
  // each one. The catalogue then holds one device, marked as encoding, with machine type F3E.
  void SetUp() override {
    ResetDiagnosticLogForTesting();
    ClearSupportedDevicesForTesting();
    WriteTextFile(dir.File("SupportDevices.xml"), R"(<?xml version="1.0"?>
<SupportDevices>
  <Device><VIDPID>VID_6B2E&amp;PID_0B21</VIDPID><MachineType>F3E</MachineType><isEncoding>true</isEncoding></Device>
</SupportDevices>)");
    LoadSupportedDevices(dir.File("SupportDevices.xml").c_str());
    // The key is stored with one line feed behind it; the tests that expect a container rely on
    // that line feed being accepted.
    WriteTextFile(dir.File(kKeyFile), std::string(kKey) + "\n");
    ASSERT_TRUE(OpenLogFile(U16(dir.File("driver.log")).c_str()));
  }
  void TearDown() override {
    ResetDiagnosticLogForTesting();
    ClearSupportedDevicesForTesting();
  }

  std::string Log() { return Utf16LeToUtf8(ReadTextFile(dir.File("driver.log"))); }

  // A caller's path buffer of the size the exports give, holding `path`.
  std::vector<char16_t> PathBuffer(const std::string& path, size_t capacity = kJobPathCapacity) {
    std::u16string wide = U16(path);
    // The '#' filling makes a write beyond the terminator visible when buffers are compared later.
    // The path must be shorter than the capacity, since the terminator is set at index
    // wide.size().
    std::vector<char16_t> path16(capacity, u'#');
    std::copy(wide.begin(), wide.end(), path16.begin());
    path16[wide.size()] = 0;
    return path16;
  }

  // Runs doEncoding on a job file holding `job`; answers its result.
  int32_t Encode(const std::string& job, const char* id = kEncodingId) {
    // The path and the buffer are fixture members, so that a test can look at the side files and
    // at what doEncoding wrote back once the call is over.
    jobPath = dir.File("job.gcode");
    WriteTextFile(jobPath, job);
    buffer = PathBuffer(jobPath);
    return doEncoding(buffer.data(), U16(id));
  }

  void ExpectRefused(const std::vector<char16_t>& before) {
    // The whole buffer is compared, so a change behind the terminator counts too. The copy in
    // `before` has to be taken ahead of the call.
    EXPECT_EQ(buffer, before) << "the caller's buffer must stay as it was";
    EXPECT_FALSE(FileExists(jobPath + ".3w"));
  }

  // Members are built in this order and destroyed in reverse. dir has to come first, because both
  // environment settings take their paths from it.
  TempDir dir;
  jex::test::ScopedEnv tree{"JEX_DEVICE_TREE", dir.File("tree")};
  jex::test::ScopedEnv debugOutput{"JEX_DEBUG_OUTPUT", dir.File("debug.txt")};
  std::string jobPath;
  std::vector<char16_t> buffer;
};

// Two layer marks and two E values, the larger E first. The expected 7 layers and 12.50 filament
// are thus neither the number of marks (2), nor the last E value (3.25), nor the sum (15.75).
const char kJob[] = ";(layer 1)\r\nG1 X10 Y5 E12.5\r\n;(layer 7)\r\nG1 X1 E3.25\r\nM104 S0\r\n";

// Follows one job through its outputs: the buffer now names the container, the job file is
// untouched, .tmp holds the padded plain text and .3w the fixed block followed by the encrypted
// form of that text.
TEST_F(ContainerTest, container_holds_header_block_and_encrypted_job) {
  ASSERT_EQ(Encode(kJob), 1);
  EXPECT_EQ(U8(buffer.data()), jobPath + ".3w");
  EXPECT_EQ(ReadTextFile(jobPath), kJob) << "the job file is left unchanged";

  const std::string plain = Padded(Header3("F3E", 7, "12.50") + kJob);
  EXPECT_EQ(ReadTextFile(jobPath + ".tmp"), plain);
  const std::string container = ReadTextFile(jobPath + ".3w");
  // The padded text is a multiple of 16, so the cipher's own padding adds a whole block. Here 99
  // header bytes and 63 job bytes make 162, padded to 176, and the container has 8192 + 176 + 16 =
  // 8384 bytes.
  ASSERT_EQ(container.size(), 8192 + plain.size() + 16);
  EXPECT_EQ(Decrypt(container.substr(8192), kKey), plain);

  std::string log = Log();
  EXPECT_NE(log.find("doEncoding() Total Layers: 7, Total filament: 12.50\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos) << "the key never reaches the log";
}

TEST_F(ContainerTest, header_block_is_fixed) {
  ASSERT_EQ(Encode(kJob), 1);
  std::string block = ReadTextFile(jobPath + ".3w").substr(0, 8192);
  // The expected block starts as zeros and gets 24 bytes at offset 0 and 16 bytes at offset 4704,
  // so the comparison covers the gaps as well.
  std::string expected(8192, '\0');
  const unsigned char start[24] = {'3', 'D', 'P', 'F', 'N', 'K', 'G', '1', '3', 'W', 'T', 'W',
                                   0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x12, 0x4C, 0, 0, 0, 0};
  const unsigned char tag[16] = {'T', 'a', 'g', 'E', 'J', '2', '5', '6', 0x00, 0x00, 0x01, 0xC0, 0, 0, 0, 0};
  expected.replace(0, 24, reinterpret_cast<const char*>(start), 24);
  expected.replace(4704, 16, reinterpret_cast<const char*>(tag), 16);
  EXPECT_EQ(block, expected);
  // Another job gets the same block.
  ASSERT_EQ(Encode("G1 X1 E1\n"), 1);
  // The second job has another length, layer count and filament amount, so an equal block shows
  // that none of them is stored in it.
  EXPECT_EQ(ReadTextFile(jobPath + ".3w").substr(0, 8192), expected);
}

TEST_F(ContainerTest, padding_makes_the_plain_text_a_multiple_of_16) {
  const size_t header = Header3("F3E", 1, "0.00").size();
  struct Case {
    size_t plainSize;  // header text + job
    size_t lineFeeds;
    size_t bodySize;
  };
  // A plain size of 4097 means 98 header bytes and a job of 3999: 15 line feeds bring it to 4112
  // and the cipher's extra block to 4128. A size of 4096 needs no line feed but still gets the
  // extra block, 4112.
  for (const Case& c : {Case{4096, 0, 4112}, Case{4097, 15, 4128}, Case{4095, 1, 4112}, Case{4111, 1, 4128}}) {
    // A job of semicolons has no layer mark and no E value, so the header keeps its 1 and 0.00,
    // and its length stays the one measured above.
    std::string job(c.plainSize - header, ';');
    ASSERT_EQ(Encode(job), 1) << c.plainSize;
    std::string tmp = ReadTextFile(jobPath + ".tmp");
    EXPECT_EQ(tmp, Header3("F3E", 1, "0.00") + job + std::string(c.lineFeeds, '\n')) << c.plainSize;
    std::string container = ReadTextFile(jobPath + ".3w");
    EXPECT_EQ(container.size(), 8192 + c.bodySize) << c.plainSize;
    // The last block is the encryption of sixteen bytes of value 0x10 alone.
    std::string last = container.substr(container.size() - 16);
    // ECB encrypts each block by itself, so the last one can be compared without the blocks before
    // it.
    EXPECT_EQ(last, EncryptBlock(std::string(16, '\x10'), kKey)) << c.plainSize;
    EXPECT_EQ(Decrypt(container.substr(8192), kKey), tmp) << c.plainSize;
  }
}

// Reads the body back with the command-line tool, which is given just the cipher name and the key,
// so the body must be bare ciphertext with nothing around it.
TEST_F(ContainerTest, body_decrypts_with_the_openssl_tool) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  ASSERT_EQ(Encode(kJob), 1);
  std::string container = ReadTextFile(jobPath + ".3w");
  WriteTextFile(dir.File("body.bin"), container.substr(8192));
  std::string hex;
  // The -K option takes the key as hex digits. unsigned char matters for %02x, because a negative
  // char would be widened and print more than two digits; two digits and the terminator fill
  // `two`.
  for (unsigned char c : std::string(kKey)) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  // The paths stand in single quotes for the shell. The tool checks the padding block too, so a
  // wrong last block gives a nonzero status on the next line.
  std::string command = "openssl enc -d -aes-256-ecb -K " + hex + " -in '" + dir.File("body.bin") + "' -out '" +
                        dir.File("plain.bin") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadTextFile(dir.File("plain.bin")), Padded(Header3("F3E", 7, "12.50") + kJob));
}

TEST_F(ContainerTest, machine_text_comes_from_the_catalogue_or_is_FXX) {
  // The catalogue lists PID_0B21 alone, so PID_9999 finds no machine type and FXX takes its place.
  // The job is encrypted all the same and the answer is 1.
  ASSERT_EQ(Encode(kJob, "VID_6B2E&PID_9999"), 1);
  std::string container = ReadTextFile(jobPath + ".3w");
  EXPECT_EQ(Decrypt(container.substr(8192), kKey), Padded(Header3("FXX", 7, "12.50") + kJob));
}

TEST_F(ContainerTest, job_bytes_go_in_unchanged) {
  // Bytes after a zero byte are not seen by the statistics but are still sent.
  std::string job = std::string("G1 X1 E4\n;(layer 3)\n") + '\0' + ";(layer 9)\nG1 E99\n" + "\xff\xfe\r\rno end";
  ASSERT_EQ(Encode(job), 1);
  std::string container = ReadTextFile(jobPath + ".3w");
  // Layer 9 and E99 stand behind the zero byte, so the header says 3 and 4.00. The body must still
  // carry everything: the zero, two bytes that are not valid UTF-8, and an end without a line
  // feed.
  EXPECT_EQ(Decrypt(container.substr(8192), kKey), Padded(Header3("F3E", 3, "4.00") + job));
}

TEST_F(ContainerTest, large_job_is_encrypted_across_many_pieces) {
  // Larger than the pieces the job is copied and encrypted in.
  std::string job;
  int layers = 0, last = 0;
  // Every thousandth move opens a new layer, counted from 1, and E is the running index. layers
  // and last are assigned inside the expressions, so after the loop they hold what the header must
  // say.
  for (int i = 0; job.size() < 2600000; ++i) {
    if (i % 1000 == 0) job += ";(layer " + std::to_string(layers = i / 1000 + 1) + ")\r\n";
    job += "G1 X" + std::to_string(i % 200) + ".125 Y" + std::to_string(i % 150) + ".5 E" + std::to_string(last = i) +
           "\r\n";
  }
  ASSERT_EQ(Encode(job), 1);
  const std::string plain = Padded(Header3("F3E", layers, std::to_string(last) + ".00") + job);
  // A failed EXPECT_TRUE reports just the false condition, where EXPECT_EQ would print two texts
  // of over 2.6 million bytes.
  EXPECT_TRUE(ReadTextFile(jobPath + ".tmp") == plain);
  const std::string container = ReadTextFile(jobPath + ".3w");
  ASSERT_EQ(container.size(), 8192 + plain.size() + 16);
  EXPECT_TRUE(Decrypt(container.substr(8192), kKey) == plain);
}

// Without job bytes the statistics fall back to 1 layer and 0.00. The 98 header bytes are padded
// to 112, and the encrypted body has 128.
TEST_F(ContainerTest, empty_job_gives_the_header_alone) {
  ASSERT_EQ(Encode(""), 1);
  EXPECT_EQ(Decrypt(ReadTextFile(jobPath + ".3w").substr(8192), kKey), Padded(Header3("F3E", 1, "0.00")));
}

TEST_F(ContainerTest, job_in_a_non_ascii_directory) {
  jobPath = dir.File("Jöb ✓ 3D/teil.gcode");
  WriteTextFile(jobPath, kJob);
  // The path is UTF-8 in the test and UTF-16 in the buffer, so the umlaut, the check mark and the
  // blanks must survive both conversions, for the job and for both side files.
  buffer = PathBuffer(jobPath);
  ASSERT_EQ(doEncoding(buffer.data(), U16(kEncodingId)), 1);
  EXPECT_EQ(U8(buffer.data()), jobPath + ".3w");
  EXPECT_TRUE(FileExists(jobPath + ".tmp"));
  EXPECT_EQ(Decrypt(ReadTextFile(jobPath + ".3w").substr(8192), kKey), Padded(Header3("F3E", 7, "12.50") + kJob));
}

TEST_F(ContainerTest, missing_or_invalid_key_builds_nothing) {
  struct Case {
    const char* what;
    bool write;
    std::string value;
    const char* message;
  };
  const std::string missing = "doEncoding() the job key setting 'jex3djobkey' is missing in "
                              "'SYSTEM\\CurrentControlSet\\Control\\Print'\n";
  const std::string invalid = "doEncoding() the job key setting 'jex3djobkey' in "
                              "'SYSTEM\\CurrentControlSet\\Control\\Print' is not 32 printable ASCII characters\n";
  // The message pointers refer into the two strings above, which have to outlive the table. The
  // tab and the non-ASCII value have the right length of 32 bytes and fail on their content. Of
  // the two line feeds one may be dropped, as with the stored key, and the other is then the 32nd
  // character.
  const Case cases[] = {
      {"no value", false, "", missing.c_str()},
      {"31 characters", true, std::string(kKey).substr(0, 31), invalid.c_str()},
      {"33 characters", true, std::string(kKey) + "x", invalid.c_str()},
      {"far too long", true, std::string(400, 'k'), invalid.c_str()},
      {"empty", true, "", invalid.c_str()},
      {"a tab inside", true, std::string(kKey).substr(0, 31) + "\t", invalid.c_str()},
      {"non-ASCII", true, std::string(kKey).substr(0, 30) + "\xc3\xa9", invalid.c_str()},
      {"two line feeds", true, std::string(kKey).substr(0, 31) + "\n\n", invalid.c_str()},
  };
  for (const Case& c : cases) {
    // SetUp stored a good key, so the file has to go first, or the "no value" case would find one.
    std::filesystem::remove(dir.File(kKeyFile));
    if (c.write) WriteTextFile(dir.File(kKeyFile), c.value);
    jobPath = dir.File("job.gcode");
    WriteTextFile(jobPath, kJob);
    buffer = PathBuffer(jobPath);
    const std::vector<char16_t> before = buffer;
    // The log grows from case to case; its length before the call lets each case search just what
    // that call added.
    size_t logBefore = Log().size();
    EXPECT_EQ(doEncoding(buffer.data(), U16(kEncodingId)), 0) << c.what;
    ExpectRefused(before);
    EXPECT_FALSE(FileExists(jobPath + ".tmp")) << c.what;
    EXPECT_EQ(ReadTextFile(jobPath), kJob) << c.what;
    std::string added = Log().substr(logBefore);
    EXPECT_NE(added.find(c.message), std::string::npos) << c.what << ": " << added;
    // An empty value would be found in any text, so this check needs a longer one. The start of a
    // refused key must not turn up in the new log text.
    if (c.value.size() >= 8) {
      EXPECT_EQ(added.find(c.value.substr(0, 8)), std::string::npos) << c.what;
    }
  }
  // No device tree at all.
  jex::test::ScopedEnv noTree{"JEX_DEVICE_TREE", dir.File("no such tree")};
  // The buffer still holds the job path here, because each refusal in the loop left it unchanged.
  const std::vector<char16_t> before = buffer;
  EXPECT_EQ(doEncoding(buffer.data(), U16(kEncodingId)), 0);
  ExpectRefused(before);
  EXPECT_NE(Log().rfind(missing), std::string::npos);
}

TEST_F(ContainerTest, unwritable_files_fail_cleanly) {
  // A directory standing where a file must be written cannot be opened for
  // writing, whoever runs the test.
  jobPath = dir.File("job.gcode");
  WriteTextFile(jobPath, kJob);
  const std::string tmp = jobPath + ".tmp";
  const std::string w3 = jobPath + ".3w";

  // Blocking the .tmp path stops the call in prependHeader, ahead of any work on the container.
  std::filesystem::create_directory(tmp);
  buffer = PathBuffer(jobPath);
  std::vector<char16_t> before = buffer;
  EXPECT_EQ(doEncoding(buffer.data(), U16(kEncodingId)), 0);
  ExpectRefused(before);
  EXPECT_NE(Log().find("prependHeader() failed to create '" + tmp + "'\n"), std::string::npos) << Log();
  // With this directory gone the .tmp step works again, and the next call gets as far as opening
  // the container.
  std::filesystem::remove(tmp);

  std::filesystem::create_directory(w3);
  EXPECT_EQ(doEncoding(buffer.data(), U16(kEncodingId)), 0);
  // A directory stands at the container path, so the buffer is compared on its own instead of
  // through ExpectRefused, which also wants no .3w there.
  EXPECT_EQ(buffer, before);
  EXPECT_NE(Log().find("doEncoding() failed to open '" + w3 + "'\n"), std::string::npos) << Log();
  EXPECT_EQ(ReadTextFile(jobPath), kJob);
}

TEST_F(ContainerTest, unreadable_job_is_not_wrapped) {
  jobPath = dir.File("gone.gcode");
  buffer = PathBuffer(jobPath);
  const std::vector<char16_t> before = buffer;
  // No job file was written at this path. The statistics still answer 1 and 0.00 and do not stop
  // the call; prependHeader is the step that fails, and no .tmp may remain.
  EXPECT_EQ(doEncoding(buffer.data(), U16(kEncodingId)), 0);
  ExpectRefused(before);
  EXPECT_FALSE(FileExists(jobPath + ".tmp"));
  std::string log = Log();
  EXPECT_NE(log.find("doEncoding() Total Layers: 1, Total filament: 0.00\n"), std::string::npos) << log;
  EXPECT_NE(log.find("prependHeader() failed to open '" + jobPath + "'\n"), std::string::npos) << log;
}

// Passes every call to the real files, but fails the chosen operations on
// files whose path ends in `suffix`.
class FailingFiles : public platform::FileSystem {
 public:
  // An empty suffix matches every path, so a test sets it together with the failure it wants.
  std::string suffix;
  bool failOpenUpdate = false;
  bool failWrite = false;

  platform::FileId Open(const char16_t* path, platform::FileMode mode) override {
    bool match = U8(path).ends_with(suffix);
    // Opening for update fails while creating the same file works. That lets prependHeader finish
    // the .tmp file and stops addPadding at it.
    if (match && failOpenUpdate && mode == platform::FileMode::ReadUpdate) return -1;
    platform::FileId id = real.Open(path, mode);
    // Write gets an id and no path, so whether the path matched is kept for each open file until
    // Close.
    if (id != -1) matching[id] = match;
    return id;
  }
  int64_t Read(platform::FileId f, void* b, size_t n) override { return real.Read(f, b, n); }
  bool Write(platform::FileId f, const void* d, size_t n) override {
    if (failWrite && matching[f]) {
      // A short write, as a full disk gives: some bytes land, then failure.
      real.Write(f, d, n / 2);
      return false;
    }
    return real.Write(f, d, n);
  }
  int64_t Size(platform::FileId f) override { return real.Size(f); }
  bool Seek(platform::FileId f, int64_t o) override { return real.Seek(f, o); }
  bool SeekEnd(platform::FileId f) override { return real.SeekEnd(f); }
  bool Close(platform::FileId f) override {
    matching.erase(f);
    return real.Close(f);
  }
  bool Move(const char16_t* a, const char16_t* b) override { return real.Move(a, b); }
  bool Remove(const char16_t* p) override { return real.Remove(p); }

 private:
  // Taken from NativeFiles, not from the replaceable file system: during a test that one is this
  // object, and the calls would come back here without end.
  platform::FileSystem& real = platform::NativeFiles();
  std::map<platform::FileId, bool> matching;
};

// Puts the failing files in place for one scope and restores the real ones at its end, even if the
// scope is left early. The FailingFiles object must live longer than this one.
class InjectedFiles {
 public:
  explicit InjectedFiles(FailingFiles* files) { platform::SetFileSystemForTesting(files); }
  ~InjectedFiles() { platform::SetFileSystemForTesting(nullptr); }
};

TEST_F(ContainerTest, failed_writes_leave_no_container) {
  struct Case {
    const char* suffix;
    bool failOpenUpdate;
    bool failWrite;
    const char* messages;  // with {tmp} and {3w} for the two paths
  };
  // A '|' separates messages that must appear in this order. In the first row .tmp is written but
  // cannot be reopened for padding; in the second its writing stops halfway; in the third the
  // container is already open when its first block fails, so it has to be removed again.
  const Case cases[] = {
      {".tmp", true, false, "addPadding() failed to open '{tmp}'\n|doEncoding() failed to open '{tmp}'\n"},
      {".tmp", false, true, "prependHeader() failed to write '{tmp}'\n"},
      {".3w", false, true, "encryptJobFile() failed to write the header block\n|doEncoding() failed to write '{3w}'\n"},
  };
  for (const Case& c : cases) {
    FailingFiles files;
    files.suffix = c.suffix;
    files.failOpenUpdate = c.failOpenUpdate;
    files.failWrite = c.failWrite;
    jobPath = dir.File("job.gcode");
    WriteTextFile(jobPath, kJob);
    buffer = PathBuffer(jobPath);
    const std::vector<char16_t> before = buffer;
    size_t logBefore = Log().size();
    {
      // The inner scope ends the injection before the checks, so they look at the real files.
      InjectedFiles inject(&files);
      EXPECT_EQ(doEncoding(buffer.data(), U16(kEncodingId)), 0) << c.messages;
    }
    ExpectRefused(before);
    EXPECT_EQ(ReadTextFile(jobPath), kJob);
    std::string expected = c.messages;
    for (auto [name, path] : {std::pair{"{tmp}", jobPath + ".tmp"}, std::pair{"{3w}", jobPath + ".3w"}}) {
      // Repeats until no placeholder is left, as the first row names {tmp} twice.
      for (size_t at; (at = expected.find(name)) != std::string::npos;) expected.replace(at, strlen(name), path);
    }
    std::string added = Log().substr(logBefore);
    size_t from = 0;
    // Takes the pieces between the bars one by one. `from` moves behind each message found, so the
    // next one must follow it in the log and not merely appear somewhere.
    for (size_t start = 0; start < expected.size();) {
      size_t bar = expected.find('|', start);
      std::string message = expected.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      size_t at = added.find(message, from);
      EXPECT_NE(at, std::string::npos) << message << " in order in: " << added;
      if (at != std::string::npos) from = at + message.size();
      start = bar == std::string::npos ? expected.size() : bar + 1;
    }
    // A failed call may leave its .tmp behind; remove answers false for a missing file instead of
    // throwing.
    std::filesystem::remove(jobPath + ".tmp");
  }
}

TEST_F(ContainerTest, paths_must_fit_with_their_suffix) {
  // The temporary path (job path + ".tmp" + terminator) must fit 260
  // characters, and the caller's buffer the job path + ".3w" + terminator.
  const std::string prefix = dir.path() + "/";
  // Fills the file name up to the wanted total length. The prefix must be shorter than that, or
  // the unsigned subtraction wraps around.
  auto pathOfLength = [&](size_t length) { return prefix + std::string(length - prefix.size(), 'j'); };
  struct Case {
    size_t pathLength;
    size_t capacity;
    int32_t result;
  };
  // Each limit is met once exactly and once missed by one. For .tmp, 255 + 4 + 1 = 260 fits and
  // 256 gives 261; for the buffer, 200 + 3 + 1 = 204 fits and a capacity of 203 does not.
  for (const Case& c : {Case{255, 260, 1}, Case{256, 260, 0}, Case{200, 204, 1}, Case{200, 203, 0}}) {
    jobPath = pathOfLength(c.pathLength);
    WriteTextFile(jobPath, kJob);
    // The real buffer is at least 8 characters longer than the capacity doEncoding is told, so a
    // write past that capacity lands in memory the test owns and can compare.
    buffer = PathBuffer(jobPath, std::max<size_t>(c.capacity, c.pathLength + 1) + 8);
    const std::vector<char16_t> before = buffer;
    EXPECT_EQ(doEncoding(buffer.data(), U16(kEncodingId), c.capacity), c.result) << c.pathLength;
    if (c.result == 1) {
      EXPECT_EQ(U8(buffer.data()), jobPath + ".3w");
      // Nothing is written past the container path's terminator.
      EXPECT_TRUE(std::equal(buffer.begin() + c.pathLength + 4, buffer.end(), before.begin() + c.pathLength + 4));
    } else {
      ExpectRefused(before);
      EXPECT_FALSE(FileExists(jobPath + ".tmp"));
      EXPECT_NE(Log().find("doEncoding() the job path is empty or too long"), std::string::npos);
    }
    // Both 200-character cases use the same file name, so side files left by the successful one
    // would make the refusal after it fail its checks.
    std::filesystem::remove(jobPath);
    std::filesystem::remove(jobPath + ".tmp");
    std::filesystem::remove(jobPath + ".3w");
  }
  // A buffer with no terminator within its capacity, and an empty path.
  std::vector<char16_t> unterminated(8, u'x');
  // The stated capacity bounds the search for the terminator: none among these eight characters
  // means a refusal with nothing written.
  EXPECT_EQ(doEncoding(unterminated.data(), U16(kEncodingId), unterminated.size()), 0);
  EXPECT_EQ(unterminated, std::vector<char16_t>(8, u'x'));
  char16_t empty[4] = {0, u'a', u'b', u'c'};
  EXPECT_EQ(doEncoding(empty, U16(kEncodingId), 4), 0);
  // Both strings are built with an explicit length of 4, because the first character is the zero
  // and would otherwise end them at once.
  EXPECT_EQ(std::u16string(empty, 4), std::u16string(u"\0abc", 4));
}

TEST(job_container_test, side_paths_append_the_suffix) {
  struct Case {
    std::u16string job;
    bool ok;
    std::u16string tmp;
  };
  const Case cases[] = {
      {u"/spool/job.gcode", true, u"/spool/job.gcode.tmp"},
      {u"C:\\Spool\\job.gcode", true, u"C:\\Spool\\job.gcode.tmp"},
      // A bare name stays beside itself instead of moving to the root.
      {u"job.gcode", true, u"job.gcode.tmp"},
      {u"", false, u""},
      {std::u16string(255, u'a'), true, std::u16string(255, u'a') + u".tmp"},
      {std::u16string(256, u'a'), false, u""},
  };
  // The limit counts the terminator: 255 + 4 + 1 = 260 passes and 256 characters are refused.
  // After a refusal the output is not compared, so callers should go by the answer alone.
  for (const Case& c : cases) {
    std::u16string out = u"unchanged";
    EXPECT_EQ(jobSidePath(c.job, u".tmp", &out), c.ok) << U8(c.job);
    if (c.ok) {
      EXPECT_EQ(out, c.tmp);
    }
  }
}

}  // namespace
#endif  // !defined(_WIN32)
