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

// Gives just the permission bits, without the file type. A path that cannot be read gives 0, which
// equals none of the modes expected below, so a missing file fails its check.
unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(server_pieces, client_file_names_become_safe_base_names) {
  // The pairs hold std::string, not const char*, so that a name can carry a NUL: "nul\0byte" is 3
  // + 1 + 4 = 8 bytes, and without the explicit length it would end after "nul".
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
  for (const auto& [sent, safe] : cases) EXPECT_EQ(SafeJobName(sent), safe) << sent;
  // The limit counts the whole name in bytes: 500 + 6 = 506 go in, 120 come out.
  EXPECT_EQ(SafeJobName(std::string(500, 'x') + ".gcode").size(), 120u);
  // A cut never splits a UTF-8 sequence.
  const std::string cut = SafeJobName(std::string(119, 'x') + "\xc3\xa9\xc3\xa9");
  // 119 bytes plus a two-byte character make 121. Cutting at 120 would keep a lone \xc3, so the
  // whole character goes and the name ends one byte short of the limit.
  EXPECT_EQ(cut, std::string(119, 'x'));
}

TEST(server_pieces, printer_ids_keep_only_url_safe_characters) {
  EXPECT_EQ(PrinterIdFor("ttyACM0"), "ttyACM0");
  // The id is one segment of /printers/<id> and one folder name in the spool, so a slash kept here
  // would split both.
  EXPECT_EQ(PrinterIdFor("pts/3"), "pts_3");
  EXPECT_EQ(PrinterIdFor("COM 3"), "COM_3");
  EXPECT_EQ(PrinterIdFor(".."), "printer");
}

TEST(server_pieces, listen_addresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // Port 0 is accepted, which lets the system choose a free port; 65536 is one past the largest.
  // An IPv6 host needs its brackets, because in "::1:8080" nothing tells the port's colon from the
  // address's own.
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
    // A refusal must say why. There is no address to look at then, so the host and port checks are
    // skipped.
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
  EXPECT_EQ(ParseByteSize("1G"), uint64_t{1} << 30);
  EXPECT_EQ(ParseByteSize("64K"), 65536u);
  EXPECT_EQ(ParseByteSize("3m"), 3u << 20);
  EXPECT_EQ(ParseByteSize("1000"), 1000u);
  // The last value overflows before its suffix counts: twenty nines are more than 2^64 - 1, about
  // 1.8e19. It has to be refused, not wrapped to some small limit.
  for (const char* bad : {"", "0", "G", "1T", "-5", "1.5G", "99999999999999999999G"})
    EXPECT_FALSE(ParseByteSize(bad).has_value()) << bad;
}

TEST(server_pieces, the_key_file_is_made_once_private_and_then_reused) {
  jex::test::TempDir dir;
  // Neither the file nor its folder exists yet; the call makes both, and both modes are checked
  // below.
  const std::string path = dir.File("state/api-key");
  const ApiKeyFile made = LoadOrCreateApiKey(path);
  ASSERT_TRUE(made.error.empty()) << made.error;
  EXPECT_TRUE(made.created);
  EXPECT_TRUE(IsWellFormedKey(made.key)) << made.key;
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(dir.File("state")), 0700u);
  const ApiKeyFile again = LoadOrCreateApiKey(path);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.key, made.key);
  EXPECT_TRUE(again.error.empty()) << again.error;
  // Two servers' keys differ.
  EXPECT_NE(LoadOrCreateApiKey(dir.File("other/api-key")).key, made.key);
  // A file others may read is refused, and left as it is; so is a broken one.
  chmod(path.c_str(), 0644);
  const ApiKeyFile open = LoadOrCreateApiKey(path);
  EXPECT_TRUE(open.key.empty());
  EXPECT_NE(open.error.find("mode 0644"), std::string::npos) << open.error;
  // The refusal must not repair the mode: the key may already have been read by others.
  EXPECT_EQ(ModeOf(path), 0644u);
  jex::test::WriteTextFile(dir.File("broken"), "not a key\n");
  // With a private mode, the content is the one reason left to refuse this file.
  chmod(dir.File("broken").c_str(), 0600);
  const ApiKeyFile broken = LoadOrCreateApiKey(dir.File("broken"));
  EXPECT_TRUE(broken.key.empty());
  EXPECT_FALSE(broken.error.empty());

  EXPECT_TRUE(KeyMatches(made.key, made.key));
  // A key has 32 characters, so this is a true prefix of it, and the next line a true extension:
  // equal beginnings are not enough.
  EXPECT_FALSE(KeyMatches(made.key, made.key.substr(0, 31)));
  EXPECT_FALSE(KeyMatches(made.key, made.key + "0"));
  EXPECT_FALSE(KeyMatches(made.key, ""));
  // An empty key matches nothing, not even itself, so a server without a key does not accept a
  // request without one.
  EXPECT_FALSE(KeyMatches("", ""));
}

TEST(server_pieces, the_spool_keeps_committed_jobs_and_drops_everything_else) {
  jex::test::TempDir dir;
  const std::string root = dir.File("spool");
  std::string error;
  {
    // This block ends the first spool before the root is opened again below; while it lives, a
    // second Open of the same root is refused.
    auto spool = Spool::Open(root, error);
    ASSERT_TRUE(spool) << error;
    EXPECT_EQ(ModeOf(root), 0700u);
    {
      // An upload that is dropped half-way leaves nothing.
      auto upload = spool->BeginUpload("SIM1", "half.gcode", error);
      ASSERT_TRUE(upload) << error;
      ASSERT_TRUE(upload->Write("G28\n", 4));
    }
    // The upload went out of scope without Commit, which removed its folder; the printer's own
    // folder stays.
    EXPECT_TRUE(fs::is_empty(root + "/SIM1"));
    auto upload = spool->BeginUpload("SIM1", "../kept.gcode", error);
    ASSERT_TRUE(upload->Write("G28\nG1 X1\n", 10));
    const auto job = upload->Commit();
    ASSERT_TRUE(job) << upload->error();
    EXPECT_EQ(job->name, "kept.gcode");
    EXPECT_EQ(job->size, 10u);
    EXPECT_EQ(ModeOf(job->JobFile()), 0600u);
    // The same name again stands beside the stored job until it is taken,
    // and then replaces it.
    auto second = spool->BeginUpload("SIM1", "kept.gcode", error);
    ASSERT_TRUE(second->Write("G28\n", 4));
    const auto taken = second->Commit();
    ASSERT_TRUE(taken);
    ASSERT_EQ(spool->Jobs("SIM1").size(), 2u);
    // While both are stored, the name leads to the newer job.
    EXPECT_EQ(spool->FindByName("SIM1", "kept.gcode")->id, taken->id);
    const auto superseded = spool->Supersede(*taken);
    ASSERT_EQ(superseded.size(), 1u);
    EXPECT_EQ(superseded[0].id, job->id);
    EXPECT_FALSE(fs::exists(job->folder));
    ASSERT_EQ(spool->Jobs("SIM1").size(), 1u);
    // Both jobs have the same name, so the size tells which one is left: 4 bytes is the second
    // upload, 10 was the first.
    EXPECT_EQ(spool->Jobs("SIM1")[0].size, 4u);
    // What a crash mid-upload would leave: a folder without its record.
    fs::create_directories(root + "/SIM1/20250101-000000-000000-dead");
    jex::test::WriteTextFile(root + "/SIM1/20250101-000000-000000-dead/job.gcode", "G28\n");
    fs::create_directories(spool->Jobs("SIM1")[0].folder + "/work");
    // A record cut off while being written, under its temporary name, beside the complete one: the
    // job itself must survive this.
    jex::test::WriteTextFile(spool->Jobs("SIM1")[0].folder + "/job.json.tmp1234", "{\"id\": ");
  }
  auto reopened = Spool::Open(root, error);
  ASSERT_TRUE(reopened) << error;
  const auto jobs = reopened->Jobs("SIM1");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].name, "kept.gcode");
  EXPECT_EQ(jobs[0].state, SpoolState::Stored);
  EXPECT_FALSE(fs::exists(root + "/SIM1/20250101-000000-000000-dead"));
  EXPECT_FALSE(fs::exists(jobs[0].folder + "/work"));
  EXPECT_FALSE(fs::exists(jobs[0].folder + "/job.json.tmp1234"));
  // Three leftovers were cleared, but they make one note, not three.
  EXPECT_EQ(reopened->recoveryNotes().size(), 1u);
}

TEST(server_pieces, a_spool_others_may_read_is_made_private_and_one_they_may_write_is_refused) {
  jex::test::TempDir dir;
  const std::string readable = dir.File("readable");
  fs::create_directories(readable + "/SIM1");
  chmod(readable.c_str(), 0755);
  chmod((readable + "/SIM1").c_str(), 0755);
  std::string error;
  EXPECT_TRUE(Spool::Open(readable, error)) << error;
  EXPECT_EQ(ModeOf(readable), 0700u);
  EXPECT_EQ(ModeOf(readable + "/SIM1"), 0700u);

  // What others could write to may hold anything: the server does not start
  // on it and changes nothing.
  const std::string open = dir.File("open");
  fs::create_directories(open);
  // The umask usually takes the write bits from a new folder, so the mode is set explicitly.
  chmod(open.c_str(), 0777);
  EXPECT_FALSE(Spool::Open(open, error));
  EXPECT_NE(error.find("may be written by other users (mode 0777)"), std::string::npos) << error;
  EXPECT_EQ(ModeOf(open), 0777u);
  const std::string inner = dir.File("inner");
  fs::create_directories(inner + "/SIM1");
  chmod(inner.c_str(), 0700);
  // The root itself is private here, so the refusal can come from the printer's folder alone;
  // write permission for the group is enough.
  chmod((inner + "/SIM1").c_str(), 0770);
  EXPECT_FALSE(Spool::Open(inner, error));
  EXPECT_NE(error.find(inner + "/SIM1"), std::string::npos) << error;
  // Its parent as well: whoever may write it could swap the spool.
  const std::string shared = dir.File("shared");
  fs::create_directories(shared);
  chmod(shared.c_str(), 0777);
  EXPECT_FALSE(Spool::Open(shared + "/spool", error));
  EXPECT_NE(error.find("the spool's parent folder"), std::string::npos) << error;
}

TEST(server_pieces, a_spool_is_used_by_one_server_at_a_time) {
  jex::test::TempDir dir;
  std::string error;
  bool inUse = false;
  auto first = Spool::Open(dir.File("spool"), error, &inUse);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(inUse);
  // The second Open is refused even within one process, and inUse sets this case apart from other
  // failures.
  EXPECT_FALSE(Spool::Open(dir.File("spool"), error, &inUse));
  EXPECT_TRUE(inUse);
  EXPECT_NE(error.find("another print server uses the spool"), std::string::npos) << error;
  first.reset();
  EXPECT_TRUE(Spool::Open(dir.File("spool"), error, &inUse)) << error;
}

}  // namespace
}  // namespace jexprint::server
#endif  // _WIN32
