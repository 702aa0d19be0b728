// The firmware's check of a received job: the header text of a plain job, and
// the header block, decryption and padding of a 3w job.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>

#include "jexsim/job_check.h"
#include "pty_host.h"
#include "support/sim_fixture.h"

namespace jex::test {
namespace {

using jex::sim::checkJob;
using jex::sim::JobFormat;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Puts all errors into one string, so a test can look for a phrase without knowing which error
// holds it or how many there are.
std::string Joined(const std::vector<std::string>& errors) {
  std::string out;
  for (const auto& e : errors) out += e + "\n";
  return out;
}

// The machine line ends in a bare LF while the others end in CR LF. The check insists on this, so
// don't even out the line ends.
const std::string kHeader3w =
    "; filename = jex.3w\r\n; machine = F3E\n; total_layers = 12\r\n; total_filament = 3.40\r\n; extruder = 1\r\n";

// A 3w container made the way the host makes it: the header block, then
// AES-256-ECB with PKCS#7 of header text + job + LF padding to 16 bytes.
std::vector<uint8_t> Container(const std::string& plainText, const std::string& key, bool padLf = true) {
  std::string plain = plainText;
  // The LF fill makes the text a whole number of blocks, so PKCS#7 then adds a full block of its
  // own: 20 bytes become 32, then 48.
  if (padLf)
    while (plain.size() % 16 != 0) plain += '\n';
  std::vector<uint8_t> out = jex::sim::headerBlock3w();
  // PKCS#7 adds at most 16 bytes, so 32 spare ones are enough for both calls below.
  std::vector<uint8_t> body(plain.size() + 32);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int n = 0;
  int last = 0;
  // AES-256 reads 32 bytes from the key pointer whatever the string's length, so callers must pass
  // a key of that size. ECB has no IV, hence the null.
  EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  EVP_EncryptUpdate(context, body.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  // The padding block is written behind the n bytes already there, and the buffer is then cut to
  // what both calls produced.
  EVP_EncryptFinal_ex(context, body.data() + n, &last);
  EVP_CIPHER_CTX_free(context);
  body.resize(static_cast<std::size_t>(n + last));
  // The header block stays in the clear; only the body behind it is encrypted.
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(jexsim_test, header_block_has_the_fixed_marks_and_nothing_else) {
  const auto block = jex::sim::headerBlock3w();
  ASSERT_EQ(block.size(), 8192u);
  const std::vector<uint8_t> start = {0x33, 0x44, 0x50, 0x46, 0x4E, 0x4B, 0x47, 0x31, 0x33, 0x57, 0x54, 0x57,
                                      0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x12, 0x4C, 0, 0, 0, 0};
  const std::vector<uint8_t> tag = {0x54, 0x61, 0x67, 0x45, 0x4A, 0x32, 0x35, 0x36, 0, 0, 0x01, 0xC0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 24), start);
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 4704, block.begin() + 4720), tag);
  // Counts the non-zero bytes outside the two marks, which take up offsets 0 to 23 and 4704 to
  // 4719. Marks and count together cover all 8192 bytes.
  std::size_t nonZero = 0;
  for (std::size_t i = 0; i < block.size(); ++i)
    if ((i >= 24 && i < 4704) || i >= 4720) nonZero += block[i] != 0;
  EXPECT_EQ(nonZero, 0u);
}

TEST(jexsim_test, good_3w_job_is_decrypted_and_its_header_read) {
  const std::string gcode = "G28\nG1 X1 Y1 E0.5\n";
  // The header has 99 bytes and the G-code 18, so the three texts are 117, 118 and 132 bytes long
  // and need 11, 10 and 12 LFs to fill the last block.
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}, std::size_t{15}}) {
    SCOPED_TRACE(extra);
    const std::string plain = kHeader3w + gcode + std::string(extra, ';');
    const auto check = checkJob(Container(plain, kSimJobKey), kSimJobKey);
    EXPECT_TRUE(check.ok()) << Joined(check.errors);
    EXPECT_EQ(check.format, JobFormat::Encrypted);
    EXPECT_TRUE(check.decrypted);
    EXPECT_EQ(check.machine, "F3E");
    EXPECT_EQ(check.totalLayers, 12);
    // The filament is kept as text, so its trailing zero can be checked.
    EXPECT_EQ(check.totalFilament, "3.40");
    EXPECT_EQ(check.extruder, 1);
    // This is the length of the header text inside the decrypted job, not of the 8192-byte block
    // in front.
    EXPECT_EQ(check.headerBytes, kHeader3w.size());
    // Only the start is compared, because the LF fill remains after the text. PKCS#7 padding is
    // removed but the fill is not, so the size is still a multiple of 16.
    EXPECT_EQ(check.text.substr(0, plain.size()), plain);
    EXPECT_EQ(check.text.size() % 16, 0u);
  }
}

TEST(jexsim_test, broken_3w_jobs_are_reported) {
  const std::string plain = kHeader3w + "G28\n";
  // Long enough to pass as a key, so the job fails on its padding after decryption and not on the
  // key's length. With fixed inputs the outcome is the same on every run.
  const std::string otherKey = "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ";
  struct Case {
    const char* name;
    std::vector<uint8_t> job;
    std::string key;
    std::string error;
  };
  std::vector<uint8_t> changedBlock = Container(plain, kSimJobKey);
  // Offset 100 lies between the two marks, so this shows that the zero bytes are compared too.
  changedBlock[100] = 7;
  std::vector<uint8_t> cutBody = Container(plain, kSimJobKey);
  // The body was 128 bytes: 103 of text, filled to 112, plus one padding block. Cutting 5 leaves
  // 123, which is 7 blocks and 11 bytes.
  cutBody.resize(cutBody.size() - 5);
  // With nothing after the block the body has 0 bytes, which must be refused with the same message
  // as a broken length.
  std::vector<uint8_t> noBody = jex::sim::headerBlock3w();
  // Differs from a good header only in the line end after the machine, so no other rule can cause
  // the error.
  const std::string crlfMachine =
      "; filename = jex.3w\r\n; machine = F3E\r\n; total_layers = 1\r\n; total_filament = 0.00\r\n; extruder = 1\r\n";
  const std::string extruder2 =
      "; filename = jex.3w\r\n; machine = F3E\n; total_layers = 1\r\n; total_filament = 0.00\r\n; extruder = 2\r\n";
  const std::vector<Case> cases = {
      {"wrong key", Container(plain, kSimJobKey), otherKey, "PKCS#7"},
      {"no key", Container(plain, kSimJobKey), "", "no 32-character key"},
      {"changed header block", changedBlock, kSimJobKey, "header block differs at offset 100"},
      {"body cut short", cutBody, kSimJobKey, "not a whole number of 16-byte blocks"},
      {"no body", noBody, kSimJobKey, "not a whole number of 16-byte blocks"},
      {"shorter than the block", std::vector<uint8_t>(noBody.begin(), noBody.begin() + 100), kSimJobKey,
       "shorter than its header block"},
      {"machine line in CR LF", Container(crlfMachine, kSimJobKey), kSimJobKey, "expected a bare LF"},
      {"extruder 2", Container(extruder2, kSimJobKey), kSimJobKey, "extruder \"2\", expected 1"},
      {"no header", Container("G28\nG1 X1\n", kSimJobKey), kSimJobKey, "expected \"; filename = ...\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto check = checkJob(c.job, c.key);
    EXPECT_FALSE(check.ok());
    // Even the 100-byte job must count as encrypted, so the format is told from the start of the
    // data, before the block is known to be complete.
    EXPECT_EQ(check.format, JobFormat::Encrypted);
    EXPECT_NE(Joined(check.errors).find(c.error), std::string::npos) << Joined(check.errors);
  }
}

TEST(jexsim_test, plain_job_headers_of_both_formats_are_checked) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: the job is good
  };
  // Format 1 has a bare LF after the machine and no extruder_filament line.
  const std::string m1 =
      "; filename = jex.3w\r\n; machine = TamberM1\n; total_layers = 4\r\n; total_filament = 2.00\r\n; extruder = 1\r\n";
  // Format 2 has CR LF throughout and an extra extruder_filament line. It also accepts extruder 3,
  // while a 3w job is held to extruder 1.
  const std::string m3 =
      "; filename = jex.3w\r\n; machine = TamberM3\r\n; total_layers = 4\r\n; total_filament = 2.00\r\n"
      "; extruder_filament = 2.00:0.0\r\n; extruder = 3\r\n";
  // The machine name decides which format applies: TamberM1 with CR LF is refused even though the
  // rest of its header has the second format's shape. In that format extruder_filament must repeat
  // the total, so 2.50 against a total of 2.00 fails.
  const std::vector<Case> cases = {
      {"format 1", m1 + "G28\n", ""},
      {"format 2", m3 + "G28\n", ""},
      {"format 2 without extruder_filament",
       "; filename = jex.3w\r\n; machine = TamberM3\r\n; total_layers = 4\r\n; total_filament = 2.00\r\n; extruder = 1\r\n",
       "expected \"; extruder_filament = ...\""},
      {"extruder_filament differs",
       "; filename = jex.3w\r\n; machine = TamberM3\r\n; total_layers = 4\r\n; total_filament = 2.00\r\n"
       "; extruder_filament = 2.50:0.0\r\n; extruder = 1\r\n",
       "expected \"2.00:0.0\""},
      {"TamberM1 machine line in CR LF",
       "; filename = jex.3w\r\n; machine = TamberM1\r\n; total_layers = 4\r\n; total_filament = 2.00\r\n"
       "; extruder_filament = 2.00:0.0\r\n; extruder = 1\r\n",
       "expected a bare LF"},
      {"filament with one decimal",
       "; filename = jex.3w\r\n; machine = TamberM2\n; total_layers = 4\r\n; total_filament = 2.0\r\n; extruder = 1\r\n",
       "two decimals"},
      {"layers not a number",
       "; filename = jex.3w\r\n; machine = TamberM2\n; total_layers = x\r\n; total_filament = 2.00\r\n; extruder = 1\r\n",
       "is not a number"},
      {"wrong file name",
       "; filename = job.gcode\r\n; machine = TamberM2\n; total_layers = 1\r\n; total_filament = 2.00\r\n; extruder = 1\r\n",
       "expected jex.3w"},
      {"control byte in the G-code", m1 + std::string("G28\n\x01G1\n", 8), "control byte 0x01"},
      {"no header", "G28\n", "expected \"; filename = ...\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain job needs no key, so the empty one must not add an error.
    const auto check = checkJob(Bytes(c.text), "");
    EXPECT_EQ(check.format, JobFormat::Plain);
    if (c.error.empty()) {
      EXPECT_TRUE(check.ok()) << Joined(check.errors);
    } else {
      // The phrase is never empty here, so finding it also proves that the check reported
      // something.
      EXPECT_NE(Joined(check.errors).find(c.error), std::string::npos) << Joined(check.errors);
    }
  }
}

// Through the terminal: a 3w job on an encrypting model, saved decrypted.
TEST(jexsim_test, encoding_model_takes_3w_jobs_and_saves_them_decrypted) {
  jex::sim::Settings settings = SimModel("encoding");
  // The path has to be in the settings before the printer is built from them.
  settings.savePath = ::testing::TempDir() + "jexsim_saved_job.txt";
  SimPrinter printer(settings);
  PtyHost host(printer.devicePath());
  // The text is 9100 bytes, filled to 9104 and padded to 9120. With the 8192-byte block the job
  // has 17312 bytes, sent as packets of 8192, 8192 and 928, which gives the count of 3 below.
  const std::string plain = kHeader3w + std::string(9000, 'G') + "\n";
  const auto job = Container(plain, kSimJobKey);
  ASSERT_TRUE(host.write(UploadCommand(job.size())));
  for (const auto& packet : Packets(std::string(job.begin(), job.end()), 8192)) ASSERT_TRUE(host.write(packet));
  ASSERT_TRUE(host.write(std::string("JEXv3/uploadDidFinish")));
  ASSERT_TRUE(printer.waitForUploadsEnded(1));
  const auto upload = printer.lastUpload();
  EXPECT_TRUE(upload.ok()) << printer.summaryJson();
  EXPECT_EQ(upload.packets, 3u);
  EXPECT_TRUE(upload.job.decrypted);

  // The file is opened only after the upload has ended, so it must have been written by then.
  FILE* saved = std::fopen(settings.savePath.c_str(), "rb");
  ASSERT_NE(saved, nullptr);
  // The saved text is longer than the plain one by its LF fill of up to 15 bytes. The 64 spare
  // bytes leave room for that, and the size is then cut to what was read.
  std::string text(plain.size() + 64, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), saved));
  std::fclose(saved);
  std::remove(settings.savePath.c_str());
  EXPECT_EQ(text.substr(0, plain.size()), plain);
  EXPECT_EQ(text.size() % 16, 0u);

  // A plain job is refused by the same model.
  SimPrinter second(SimModel("encoding"));
  // A second printer keeps the first one's upload out of lastUpload().
  PtyHost other(second.devicePath());
  const std::string plainJob = PlainJob();
  ASSERT_TRUE(other.write(UploadCommand(plainJob.size())));
  ASSERT_TRUE(other.write(Packet(0, plainJob)));
  ASSERT_TRUE(other.write(std::string("JEXv3/uploadDidFinish")));
  ASSERT_TRUE(second.waitForUploadsEnded(1));
  // The refusal is looked for among the job's errors once the upload has ended, not in the replies
  // to its packets.
  EXPECT_NE(Joined(second.lastUpload().job.errors).find("takes 3w jobs"), std::string::npos);
}

}  // namespace
}  // namespace jex::test
#endif
