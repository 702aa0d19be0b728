// The server's own files against what another local user may put in their
// place: the key file and the log are taken only as regular files of the
// server's user with mode 0600 (never through a link, never a FIFO that
// would hang the start), and the spool is walked and cleaned by descriptor,
// so no link in it is followed. Also the spool's job check on uploads and
// the labels of its jobs.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "api_key.h"
#include "private_files.h"
#include "spool.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jexprint::server {
namespace {

using jex::test::OtherUser;
using jex::test::ReadTextFile;
using jex::test::TempDir;
using jex::test::WriteTextFile;

unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A folder of nobody's in `dir`, and what nobody planted in it with `script`
// ($1 is the folder).
std::string Planted(const OtherUser& user, const TempDir& dir, const std::string& script) {
  const std::string folder = dir.File("nobodys");
  EXPECT_TRUE(user.GiveFolder(dir.path(), folder));
  EXPECT_EQ(user.Run(script, folder), 0) << script;
  return folder;
}

TEST(local_files, the_key_file_and_the_log_are_only_regular_files_of_the_server_with_mode_0600) {
  std::string reason;
  const auto user = OtherUser::Find(&reason);
  if (!user) GTEST_SKIP() << reason;
  TempDir dir;
  // What would be harmed by a write or a read through a planted link.
  const std::string victim = dir.File("victim");
  WriteTextFile(victim, "0123456789abcdef0123456789abcdef\n");
  chmod(victim.c_str(), 0600);
  const std::string folder = Planted(*user, dir,
                                     "cd \"$1\" && ln -s " + victim + " link && mkfifo fifo && "
                                     "printf '0123456789abcdef0123456789abcdef\\n' > theirs && chmod 600 theirs");
  WriteTextFile(dir.File("wide"), "0123456789abcdef0123456789abcdef\n");
  chmod(dir.File("wide").c_str(), 0640);
  WriteTextFile(dir.File("named-twice"), "0123456789abcdef0123456789abcdef\n");
  chmod(dir.File("named-twice").c_str(), 0600);
  ASSERT_EQ(link(dir.File("named-twice").c_str(), dir.File("second-name").c_str()), 0);

  struct Case {
    std::string path;
    const char* refusal;
  };
  const Case cases[] = {
      {folder + "/link", "is a symbolic link, not a regular file"},
      {folder + "/fifo", "is a FIFO (named pipe), not a regular file"},
      {folder + "/theirs", "belongs to user nobody"},
      {dir.File("wide"), "may be used by other users (mode 0640)"},
      {dir.File("named-twice"), "has 2 names (hard links)"},
      {dir.path(), "is a folder, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ApiKeyFile key = LoadOrCreateApiKey(c.path);
    EXPECT_TRUE(key.key.empty());
    EXPECT_NE(key.error.find(c.refusal), std::string::npos) << key.error;
    EXPECT_NE(key.error.find("the API key file"), std::string::npos) << key.error;
    const PrivateFile log = OpenPrivateFile(c.path, PrivateOpen::AppendOrCreate, "the server's log");
    EXPECT_FALSE(log.fd);
    EXPECT_NE(log.error.find(c.refusal), std::string::npos) << log.error;
  }
  // A FIFO that somebody holds open for reading is refused too, not written.
  const int reader = open((folder + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_NE(OpenPrivateFile(folder + "/fifo", PrivateOpen::AppendOrCreate, "the server's log").error.find("FIFO"),
            std::string::npos);
  close(reader);
  // Nothing was changed through them.
  EXPECT_EQ(ReadTextFile(victim), "0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(ModeOf(dir.File("wide")), 0640u);

  // A missing log is made 0600; an existing one of the server's is appended to.
  const std::string logPath = dir.File("server.log");
  {
    PrivateFile log = OpenPrivateFile(logPath, PrivateOpen::AppendOrCreate, "the server's log");
    ASSERT_TRUE(log.fd) << log.error;
    EXPECT_TRUE(log.created);
    ASSERT_EQ(write(log.fd.get(), "one\n", 4), 4);
  }
  {
    PrivateFile log = OpenPrivateFile(logPath, PrivateOpen::AppendOrCreate, "the server's log");
    ASSERT_TRUE(log.fd) << log.error;
    EXPECT_FALSE(log.created);
    ASSERT_EQ(write(log.fd.get(), "two\n", 4), 4);
  }
  EXPECT_EQ(ReadTextFile(logPath), "one\ntwo\n");
  EXPECT_EQ(ModeOf(logPath), 0600u);
}

TEST(local_files, removal_by_descriptor_takes_links_away_and_never_what_they_point_to) {
  TempDir dir;
  const std::string outside = dir.File("outside");
  WriteTextFile(outside + "/precious/keep.txt", "keep\n");
  WriteTextFile(dir.File("tree/a/b/file"), "x");
  fs::create_symlink(outside, dir.File("tree/a/to-folder"));
  fs::create_symlink(outside + "/precious/keep.txt", dir.File("tree/a/b/to-file"));
  ASSERT_EQ(mkfifo(dir.File("tree/fifo").c_str(), 0600), 0);
  const OwnedFd root(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(RemoveTreeAt(root.get(), "tree"));
  EXPECT_FALSE(fs::exists(dir.File("tree")));
  EXPECT_EQ(ReadTextFile(outside + "/precious/keep.txt"), "keep\n");
  // A link given by name goes as a link.
  fs::create_symlink(outside, dir.File("link"));
  EXPECT_TRUE(RemoveTreeAt(root.get(), "link"));
  EXPECT_TRUE(fs::exists(outside + "/precious/keep.txt"));
}

// A job of the spool, stored by a real upload.
SpoolJob StoreJob(Spool& spool, const std::string& name, const std::string& text) {
  std::string error;
  auto upload = spool.BeginUpload("SIM1", name, error);
  EXPECT_TRUE(upload) << error;
  if (!upload) return {};
  EXPECT_TRUE(upload->Write(text.data(), text.size())) << upload->error();
  const auto job = upload->Commit();
  EXPECT_TRUE(job) << upload->error();
  return job ? *job : SpoolJob{};
}

TEST(local_files, links_in_the_spool_are_never_followed) {
  TempDir dir;
  const std::string root = dir.File("spool");
  const std::string outside = dir.File("outside");
  WriteTextFile(outside + "/keep.gcode", "G28\n");
  WriteTextFile(outside + "/folder/20250101-000000-000000-dead/job.gcode", "G28\n");
  std::string error;
  SpoolJob kept, broken;
  {
    auto spool = Spool::Open(root, error);
    ASSERT_TRUE(spool) << error;
    kept = StoreJob(*spool, "kept.gcode", "G28\nG1 X1 Y1\n");
    broken = StoreJob(*spool, "broken.gcode", "G28\n");
    // A work folder that is a link, in a job's folder: the next work copy
    // takes the link away and writes into a folder of its own.
    fs::create_symlink(outside + "/folder", kept.folder + "/work");
    SpoolRefusal refusal;
    const auto copy = spool->CopyToWork(kept, refusal);
    ASSERT_TRUE(copy) << refusal.sentence;
    EXPECT_EQ(ReadTextFile(*copy), "G28\nG1 X1 Y1\n");
    EXPECT_FALSE(fs::is_symlink(kept.folder + "/work"));
    fs::remove_all(kept.folder + "/work");
    fs::create_symlink(outside + "/folder", kept.folder + "/work");
  }
  // What a restart finds: a job file that is a link (the job is dropped, not
  // what it points to), a work link, a printer folder and a job folder that
  // are links (left alone), a file where a printer folder belongs.
  fs::remove(broken.JobFile());
  fs::create_symlink(outside + "/keep.gcode", broken.JobFile());
  fs::create_symlink(outside + "/folder", root + "/SIM2");
  fs::create_symlink(outside + "/folder/20250101-000000-000000-dead", root + "/SIM1/20250101-000000-000001-link");
  WriteTextFile(root + "/stray", "x");
  auto spool = Spool::Open(root, error);
  ASSERT_TRUE(spool) << error;
  ASSERT_EQ(spool->Jobs("SIM1").size(), 1u);
  EXPECT_EQ(spool->Jobs("SIM1")[0].name, "kept.gcode");
  EXPECT_TRUE(spool->Jobs("SIM2").empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(kept.folder + "/work")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(broken.folder)));
  EXPECT_EQ(ReadTextFile(outside + "/keep.gcode"), "G28\n");
  EXPECT_TRUE(fs::exists(outside + "/folder/20250101-000000-000000-dead/job.gcode"));
  std::string notes;
  for (const auto& note : spool->recoveryNotes()) notes += note + "\n";
  EXPECT_NE(notes.find("left alone '" + root + "/SIM2': a symbolic link"), std::string::npos) << notes;
  EXPECT_NE(notes.find("left alone '" + root + "/stray': a file"), std::string::npos) << notes;
  EXPECT_NE(notes.find("20250101-000000-000001-link': a symbolic link"), std::string::npos) << notes;
  // An upload for the printer whose folder is a link goes nowhere.
  EXPECT_FALSE(spool->BeginUpload("SIM2", "job.gcode", error));
  EXPECT_NE(error.find("is a symbolic link, not a folder"), std::string::npos) << error;
  // The work copy went into a folder of the job's own, not through the link.
  std::vector<std::string> inFolder;
  for (const auto& entry : fs::directory_iterator(outside + "/folder")) inFolder.push_back(entry.path().string());
  EXPECT_EQ(inFolder, std::vector<std::string>{outside + "/folder/20250101-000000-000000-dead"});
}

TEST(local_files, an_upload_is_checked_as_print_checks_a_job_file_and_a_refused_one_leaves_nothing) {
  TempDir dir;
  std::string error;
  auto spool = Spool::Open(dir.File("spool"), error);
  ASSERT_TRUE(spool) << error;
  std::string random;
  for (int i = 0; i < 50000; ++i) random.push_back(static_cast<char>(0x80 + (i * 131) % 0x7F));
  std::string lateNul = std::string(3 << 20, 'G');
  for (size_t i = 40; i < lateNul.size(); i += 41) lateNul[i] = '\n';
  lateNul[(2 << 20) + 5] = '\0';
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // null: taken
    bool refusedWhileArriving;
  };
  const Case cases[] = {
      {"empty", "", "empty", false},
      {"NUL bytes", std::string("G28\nG1 X1\n\0\0", 12), "nul-bytes", true},
      {"a NUL byte after 2 MiB", lateNul, "nul-bytes", true},
      {"random bytes", random, "not-text", false},
      {"G-code", "G28\nG1 X1 Y1\n", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto upload = spool->BeginUpload("SIM1", "job.gcode", error);
    ASSERT_TRUE(upload) << error;
    // As a client sends it: in pieces of a few kilobytes.
    bool refused = false;
    for (size_t at = 0; at < c.text.size() && !refused; at += 16384)
      refused = !upload->Write(c.text.data() + at, std::min<size_t>(16384, c.text.size() - at));
    EXPECT_EQ(refused, c.refusedWhileArriving) << upload->error();
    if (refused) {
      // Gone at once, while the client may still be sending.
      EXPECT_TRUE(fs::is_empty(dir.File("spool/SIM1")));
      EXPECT_FALSE(upload->Write("G28\n", 4));
    }
    const auto job = upload->Commit();
    if (!c.reason) {
      ASSERT_TRUE(job) << upload->error();
      EXPECT_FALSE(upload->refusal());
      spool->Remove(*job);
      continue;
    }
    EXPECT_FALSE(job);
    EXPECT_EQ(upload->refusal().kind, SpoolRefusal::Content);
    EXPECT_EQ(upload->refusal().reason, c.reason);
    EXPECT_NE(upload->error().find("'job.gcode'"), std::string::npos) << upload->error();
    EXPECT_NE(upload->error().find("nothing was stored"), std::string::npos) << upload->error();
    upload.reset();
    EXPECT_TRUE(fs::is_empty(dir.File("spool/SIM1")));
  }
  EXPECT_TRUE(spool->Jobs("SIM1").empty());
}

TEST(local_files, a_started_job_is_printing_for_its_server_and_interrupted_for_the_next) {
  TempDir dir;
  std::string error;
  SpoolJob job;
  {
    auto spool = Spool::Open(dir.File("spool"), error);
    ASSERT_TRUE(spool) << error;
    job = StoreJob(*spool, "part.gcode", "G28\n");
    EXPECT_STREQ(SpoolJobLabel(spool->Jobs("SIM1")[0]), "stored");
    job.state = SpoolState::Started;
    ASSERT_TRUE(spool->Update(job, error)) << error;
    EXPECT_STREQ(SpoolJobLabel(spool->Jobs("SIM1")[0]), "printing");
  }
  auto spool = Spool::Open(dir.File("spool"), error);
  ASSERT_TRUE(spool) << error;
  SpoolJob found = spool->Jobs("SIM1").at(0);
  EXPECT_STREQ(SpoolJobLabel(found), "interrupted");
  // Printed again by this server, it is this server's running job.
  ASSERT_TRUE(spool->Update(found, error)) << error;
  EXPECT_STREQ(SpoolJobLabel(spool->Jobs("SIM1")[0]), "printing");
}

}  // namespace
}  // namespace jexprint::server
#endif  // _WIN32
