// The server's pieces that decide what outside input becomes: names, the
// listen address, sizes, the key file, and the spool's handling of uploads
// that never completed.
#ifndef _WIN32
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api_key.h"
#include "listen_address.h"
#include "safe_name.h"
#include "serve_options.h"
#include "spool.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jexprint::server {
namespace {

// Checks the pieces through which a client's or user's text reaches the file system and the
// settings: parsers are run over accepted and refused inputs, and files are inspected on disk
// afterwards. The key and spool tests work in a temporary folder of their own and share no state.
// ModeOf reads back the permission bits those tests compare, and the spool test closes and reopens
// the same root to see what recovery keeps.
unsigned ModeOf(const std::string& path) {
  struct stat info {};
  // The mask strips the file type bits. A path that cannot be examined yields 0, which matches
  // neither 0600 nor 0700.
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(server_pieces, client_file_names_become_safe_base_names) {
  const std::pair<std::string, std::string> cases[] = {
      {"part.gcode", "part.gcode"},
      {"folder/sub/part.gcode", "part.gcode"},
      {"C:\\Users\\me\\part.gcode", "part.gcode"},
      {"../../../etc/cron.d/x", "x"},
      {"..", "job.gcode"},
      {"", "job.gcode"},
      {"a..b.gcode", "a.b.gcode"},
      {"line\nbreak\r.gcode", "line_break_.gcode"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"del\x7f.gcode", "del_.gcode"},
      {"c1\xc2\x85.gcode", "c1_.gcode"},          // U+0085, a C1 control character
      {"bad\xc3(.gcode", "bad_(.gcode"},         // a broken UTF-8 sequence
      {"\xf0\x9f\x96\xa8 printer.gcode", "\xf0\x9f\x96\xa8 printer.gcode"},
      {"trailing dots...", "trailing dots"},
      {".profile", "_profile"},
  };
  // Both kinds of slash end a folder part, so only the last component is left, and names with
  // nothing usable in them fall back to job.gcode.
  for (const auto& [sent, safe] : cases) EXPECT_EQ(SafeJobName(sent), safe) << sent;
  // The 506 bytes sent are cut to the limit of 120, which counts bytes and not characters.
  EXPECT_EQ(SafeJobName(std::string(500, 'x') + ".gcode").size(), 120u);
  // A cut never splits a UTF-8 sequence.
  const std::string cut = SafeJobName(std::string(119, 'x') + "\xc3\xa9\xc3\xa9");
  // The input is 119 + 2 + 2 = 123 bytes. A plain cut at 120 would keep the lone lead byte \xc3,
  // so the result has to stop at 119.
  EXPECT_EQ(cut, std::string(119, 'x'));
}

TEST(server_pieces, printer_ids_keep_only_url_safe_characters) {
  EXPECT_EQ(PrinterIdFor("ttyACM0"), "ttyACM0");
  EXPECT_EQ(PrinterIdFor("pts/3"), "pts_3");
  EXPECT_EQ(PrinterIdFor("COM 3"), "COM_3");
  // An id becomes a path segment, as in /SIM1 under the spool root, where ".." would mean the
  // parent folder.
  EXPECT_EQ(PrinterIdFor(".."), "printer");
}

TEST(server_pieces, listen_addresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // Port 0 and port 80 pass while 65536 is just past the 16-bit range. An IPv6 host needs its
  // brackets, since in "::1:8080" nothing tells where the address ends and the port begins.
  const Case cases[] = {
      {"127.0.0.1:7130", true, "127.0.0.1", 7130}, {"0.0.0.0:0", true, "0.0.0.0", 0},
      {"[::1]:8080", true, "::1", 8080},           {"printhost.local:80", true, "printhost.local", 80},
      {"127.0.0.1", false, "", 0},                 {":7130", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},           {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},             {"::1:8080", false, "", 0},
      {"[::1]8080", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto address = ParseListenAddress(c.text, error);
    EXPECT_EQ(address.has_value(), c.ok) << c.text;
    // A refusal must also fill in the error text; the continue keeps the empty optional from being
    // dereferenced below.
    if (!address) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
  EXPECT_EQ(UrlFor("::1", 80), "http://[::1]:80");
  EXPECT_EQ(LocalHostFor("0.0.0.0"), "127.0.0.1");
}

TEST(server_pieces, upload_size_settings) {
  // Suffixes are powers of 1024 in either case: 64K is 64 * 1024 = 65536, and 3m is 3 << 20.
  EXPECT_EQ(ParseByteSize("1G"), uint64_t{1} << 30);
  EXPECT_EQ(ParseByteSize("64K"), 65536u);
  EXPECT_EQ(ParseByteSize("3m"), 3u << 20);
  EXPECT_EQ(ParseByteSize("1000"), 1000u);
  // Zero is refused like malformed text. The last entry overflows 64 bits even before its suffix
  // is applied.
  for (const char* bad : {"", "0", "G", "1T", "-5", "1.5G", "99999999999999999999G"})
    EXPECT_FALSE(ParseByteSize(bad).has_value()) << bad;
}

TEST(server_pieces, the_key_file_is_made_once_private_and_then_reused) {
  jex::test::TempDir dir;
  const std::string path = dir.File("state/api-key");
  const ApiKeyFile made = LoadOrCreateApiKey(path);
  ASSERT_TRUE(made.error.empty()) << made.error;
  EXPECT_TRUE(made.created);
  EXPECT_TRUE(IsWellFormedKey(made.key)) << made.key;
  EXPECT_EQ(ModeOf(path), 0600u);
  // The missing parent folder is created along with the key, and closed to group and others too.
  EXPECT_EQ(ModeOf(dir.File("state")), 0700u);
  const ApiKeyFile again = LoadOrCreateApiKey(path);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.key, made.key);
  EXPECT_TRUE(again.warning.empty());
  // Two servers' keys differ.
  EXPECT_NE(LoadOrCreateApiKey(dir.File("other/api-key")).key, made.key);
  // A file others may read is used, with a warning; a broken one is refused.
  chmod(path.c_str(), 0644);
  // 0644 adds read permission for group and others to the 0600 the file was made with.
  EXPECT_FALSE(LoadOrCreateApiKey(path).warning.empty());
  jex::test::WriteTextFile(dir.File("broken"), "not a key\n");
  const ApiKeyFile broken = LoadOrCreateApiKey(dir.File("broken"));
  EXPECT_TRUE(broken.key.empty());
  EXPECT_FALSE(broken.error.empty());

  EXPECT_TRUE(KeyMatches(made.key, made.key));
  // A prefix of the key and the key with one more character both fail, so the length has to agree
  // as well.
  EXPECT_FALSE(KeyMatches(made.key, made.key.substr(0, 31)));
  EXPECT_FALSE(KeyMatches(made.key, made.key + "0"));
  EXPECT_FALSE(KeyMatches(made.key, ""));
  // Two empty strings are equal, yet must not match: a failed load leaves the key empty, as the
  // broken file above shows.
  EXPECT_FALSE(KeyMatches("", ""));
}

TEST(server_pieces, the_spool_keeps_committed_jobs_and_drops_everything_else) {
  jex::test::TempDir dir;
  const std::string root = dir.File("spool");
  std::string error;
  {
    auto spool = Spool::Open(root, error);
    ASSERT_TRUE(spool) << error;
    EXPECT_EQ(ModeOf(root), 0700u);
    {
      // An upload that is dropped half-way leaves nothing.
      auto upload = spool->BeginUpload("SIM1", "half.gcode", error);
      ASSERT_TRUE(upload) << error;
      // No Commit follows, so the end of this block destroys the upload and has to remove its
      // folder before the is_empty check.
      ASSERT_TRUE(upload->Write("G28\n", 4));
    }
    EXPECT_TRUE(fs::is_empty(root + "/SIM1"));
    auto upload = spool->BeginUpload("SIM1", "../kept.gcode", error);
    ASSERT_TRUE(upload->Write("G28\nG1 X1\n", 10));
    const auto job = upload->Commit();
    ASSERT_TRUE(job) << upload->error();
    // The spool cleans the name itself: "../kept.gcode" is stored as kept.gcode.
    EXPECT_EQ(job->name, "kept.gcode");
    EXPECT_EQ(job->size, 10u);
    EXPECT_EQ(ModeOf(job->JobFile()), 0600u);
    // The same name again replaces the stored job.
    auto second = spool->BeginUpload("SIM1", "kept.gcode", error);
    ASSERT_TRUE(second->Write("G28\n", 4));
    ASSERT_TRUE(second->Commit());
    ASSERT_EQ(spool->Jobs("SIM1").size(), 1u);
    EXPECT_EQ(spool->Jobs("SIM1")[0].size, 4u);
    // What a crash mid-upload would leave: a folder without its record.
    fs::create_directories(root + "/SIM1/20250101-000000-000000-dead");
    jex::test::WriteTextFile(root + "/SIM1/20250101-000000-000000-dead/job.gcode", "G28\n");
    // A work folder inside a committed job differs from the folder above: reopening must delete it
    // and still keep the job.
    fs::create_directories(spool->Jobs("SIM1")[0].folder + "/work");
  }
  // The first spool was destroyed with its block, so this Open sees only what is on disk, as after
  // a restart.
  auto reopened = Spool::Open(root, error);
  ASSERT_TRUE(reopened) << error;
  const auto jobs = reopened->Jobs("SIM1");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].name, "kept.gcode");
  EXPECT_EQ(jobs[0].state, SpoolState::Stored);
  EXPECT_FALSE(fs::exists(root + "/SIM1/20250101-000000-000000-dead"));
  EXPECT_FALSE(fs::exists(jobs[0].folder + "/work"));
  // Two leftovers were removed, but just one note is expected.
  EXPECT_EQ(reopened->recoveryNotes().size(), 1u);
}

TEST(server_pieces, a_spool_folder_others_may_write_to_is_made_private) {
  jex::test::TempDir dir;
  const std::string root = dir.File("open");
  fs::create_directories(root);
  chmod(root.c_str(), 0777);
  std::string error;
  EXPECT_TRUE(Spool::Open(root, error)) << error;
  // 022 selects the write bits of group and others, both set by the 0777 above. Read permission is
  // not checked here.
  EXPECT_EQ(ModeOf(root) & 022, 0u);
}

}  // namespace
}  // namespace jexprint::server
#endif  // _WIN32
