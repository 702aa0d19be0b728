// A spool on a small disk (a tmpfs of 4 MiB) that runs full at each step: the
// upload into the spool, the job's record, the work copy for the printer and
// the library's own rewrite of it. Every step removes what it wrote, the job
// says that space ran out, its note is kept, and once there is room again
// uploads are taken as before, without a restart.
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "curl_reply.h"
#include "server_rig.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

constexpr char kNoSpace[] = "no space left on the spool's disk";

// A tmpfs mounted for the test, detached at its end.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& path) : path_(path) {
    fs::create_directories(path);
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") == 0)
      mounted_ = true;
    else
      reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  uint64_t FreeBytes() const {
    struct statvfs info {};
    statvfs(path_.c_str(), &info);
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  }
  // Fills the disk with a file of its own but for `left` bytes.
  void LeaveFree(uint64_t left) {
    Empty();
    const uint64_t fill = FreeBytes() - left;
    std::ofstream out(Filler(), std::ios::binary);
    const std::string block(4096, 'F');
    for (uint64_t done = 0; done < fill; done += block.size()) out.write(block.data(), block.size());
    out.close();
    ASSERT_EQ(FreeBytes(), left);
  }
  void Empty() { fs::remove(Filler()); }

 private:
  std::string Filler() const { return path_ + "/filler"; }
  std::string path_;
  bool mounted_ = false;
  std::string reason_;
};

CurlReply Upload(const ServerRig& rig, const std::string& file, const std::string& name, bool print) {
  return CurlForReply({"-H", "X-Api-Key: " + rig.key(), "-F", std::string("print=") + (print ? "true" : "false"), "-F",
                       "file=@" + file + ";filename=" + name, rig.url() + "/api/files/local"});
}

// G-code text of exactly `bytes` bytes.
std::string JobOfExactly(size_t bytes) {
  std::string job = JobOfSize(bytes + 4096);
  job.resize(bytes);
  job.back() = '\n';
  return job;
}

// The files below the spool, the disk's own filler left out.
std::vector<std::string> SpoolFiles(const ServerRig& rig) { return rig.SpoolFiles("SIM1"); }

TEST(full_disk, every_step_that_runs_out_of_space_removes_what_it_wrote_and_says_so) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  // The spool is the small disk itself; its parent is the rig's state folder.
  fs::create_directories(rig.stateDir());
  chmod(rig.stateDir().c_str(), 0700);
  SmallDisk disk(rig.spoolDir());
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  ASSERT_TRUE(rig.Start()) << rig.ServerLog();
  rig.WaitUntilReady("SIM1");
  const uint64_t page = 4096;

  // 1. An upload larger than the disk: 507, nothing kept, all the space back.
  const std::string big = rig.dir().File("big.gcode");
  jex::test::WriteTextFile(big, JobOfSize(5 << 20));
  const uint64_t freeBefore = disk.FreeBytes();
  const CurlReply tooBig = Upload(rig, big, "big.gcode", false);
  EXPECT_EQ(tooBig.status, 507) << tooBig.body;
  EXPECT_EQ(tooBig.data.value("reason", ""), "no-space") << tooBig.body;
  EXPECT_NE(tooBig.data.value("error", "").find(kNoSpace), std::string::npos) << tooBig.body;
  EXPECT_TRUE(SpoolFiles(rig).empty()) << json(SpoolFiles(rig)).dump();
  EXPECT_EQ(disk.FreeBytes(), freeBefore);

  // 2. The job fits to the last page, its record does not.
  const uint64_t exact = 200 * page;
  const std::string fits = rig.dir().File("fits.gcode");
  jex::test::WriteTextFile(fits, JobOfExactly(exact));
  disk.LeaveFree(exact);
  const CurlReply noRecord = Upload(rig, fits, "fits.gcode", false);
  EXPECT_EQ(noRecord.status, 507) << noRecord.body;
  EXPECT_NE(noRecord.data.value("error", "").find("cannot save the record of the job 'fits.gcode': " +
                                                   std::string(kNoSpace)),
            std::string::npos)
      << noRecord.body;
  EXPECT_TRUE(SpoolFiles(rig).empty()) << json(SpoolFiles(rig)).dump();
  EXPECT_EQ(disk.FreeBytes(), exact);

  // 3. Stored, then printed with no room for the work copy.
  disk.Empty();
  const uint64_t size = 600 * 1024;
  const std::string part = rig.dir().File("part.gcode");
  jex::test::WriteTextFile(part, JobOfExactly(size));
  ASSERT_EQ(Upload(rig, part, "part.gcode", false).status, 201);
  disk.LeaveFree(size / 2);
  const auto print = [&] {
    return CurlForReply({"-H", "X-Api-Key: " + rig.key(), "-H", "Content-Type: application/json", "-d",
                         R"({"command": "select", "print": true})", rig.url() + "/api/files/local/part.gcode"});
  };
  ASSERT_EQ(print().status, 204);
  json job = rig.WaitForJobEnd("SIM1");
  EXPECT_EQ(job["outcome"], "not-prepared") << job.dump(2);
  EXPECT_NE(job["message"].get<std::string>().find("cannot copy the job for the printer: " + std::string(kNoSpace)),
            std::string::npos)
      << job.dump(2);
  // The job is kept with its note, on the disk too, as an ended attempt
  // that can be printed again; its partial copy is gone.
  std::vector<std::string> files = SpoolFiles(rig);
  ASSERT_EQ(files.size(), 2u) << json(files).dump();
  const std::string folder = rig.spoolDir() + "/SIM1/" + fs::path(files[0]).parent_path().string();
  EXPECT_FALSE(fs::exists(folder + "/work"));
  EXPECT_NE(jex::test::ReadTextFile(folder + "/job.json").find(kNoSpace), std::string::npos);
  const CurlReply listed = CurlForReply({"-H", "X-Api-Key: " + rig.key(), rig.url() + "/api/files/local"});
  EXPECT_NE(listed.data["files"][0]["jexserial"]["note"].get<std::string>().find(kNoSpace), std::string::npos)
      << listed.body;
  EXPECT_EQ(listed.data["files"][0]["jexserial"]["state"], "ended") << listed.body;
  EXPECT_EQ(listed.data["files"][0]["jexserial"]["outcome"], "not-prepared") << listed.body;

  // 4. Room for the copy, none for the library's rewrite of it (which would
  // send the job unturned when it cannot write it).
  disk.LeaveFree(size + size / 2);
  ASSERT_EQ(print().status, 204);
  job = rig.WaitForJobEnd("SIM1");
  EXPECT_EQ(job["outcome"], "not-prepared") << job.dump(2);
  EXPECT_NE(job["message"].get<std::string>().find(std::string(kNoSpace) + " for the library to prepare it"),
            std::string::npos)
      << job.dump(2);
  EXPECT_FALSE(fs::exists(folder + "/work"));
  EXPECT_EQ(SpoolFiles(rig).size(), 2u) << json(SpoolFiles(rig)).dump();
  EXPECT_NE(jex::test::ReadTextFile(folder + "/job.json").find(kNoSpace), std::string::npos);
  EXPECT_TRUE(rig.sim(0).uploads().empty()) << "the printer was sent something";

  // 5. Room again: the kept job prints, and uploads are taken.
  disk.Empty();
  ASSERT_EQ(print().status, 204);
  EXPECT_EQ(rig.WaitForJobEnd("SIM1")["outcome"], "completed");
  const CurlReply again = Upload(rig, part, "again.gcode", true);
  EXPECT_EQ(again.status, 201) << again.body;
  EXPECT_EQ(rig.WaitForJobEnd("SIM1")["outcome"], "completed");
  EXPECT_EQ(rig.sim(0).uploads().size(), 2u);
  EXPECT_EQ(rig.Stop(), 0) << rig.ServerLog();
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
