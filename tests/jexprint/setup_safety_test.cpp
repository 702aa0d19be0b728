// `setup` run as a user runs it (a subprocess): a tree anywhere that then
// works without --system-dir, links and trees that other users can change
// refused, modes that do not depend on the umask, a registration that is not
// replaced unasked, the log switched on where the library takes it, and a
// sentence that helps when the tree cannot be written.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "hresult_text.h"
#include "device_tree_dir.h"
#include "fixtures.h"
#include "process_run.h"
#include "sim_printer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

constexpr uid_t kNobody = 65534;

// A sysfs with one plugged-in Tamber M1 on ttyACM0, a host folder with the
// real catalogue and templates, and room for trees.
struct SetupFixture {
  jex::test::TempDir dir;
  std::string sys = dir.File("sys");
  std::string host = JEX_SOURCE_DIR "/data";

  SetupFixture() { AddUsbSerial(sys, "ttyACM0", "1-1", "6b2e", "0a11", "M1SN0042"); }

  Ran Setup(const std::string& tree, std::vector<std::string> extra, Launch launch = {}) {
    launch.args = {"--host-dir", host, "--device-tree", tree, "setup", "--sys-root", sys};
    launch.args.insert(launch.args.end(), extra.begin(), extra.end());
    return RunToEnd(launch);
  }
};

mode_t Mode(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

std::string PrinterKey(const std::string& tree) {
  return tree + "/SYSTEM/CurrentControlSet/Enum/3DPrinter/3DPrinter/JEX_TamberM1/" +
         ParentIdPrefixFor("VID_6B2E&PID_0A11", "M1SN0042") + "/Device Parameters";
}

TEST(jexprint_setup_tree, a_tree_outside_etc_works_for_status_without_the_system_folder) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  SetupFixture f;
  // The virtual printer stands in for the plugged-in printer: the template's
  // comport element sends the library to its terminal.
  SimPrinter printer;
  ASSERT_TRUE(printer.Start("Tamber M1", {}, false));
  std::string config = jex::test::ReadTextFile(f.host + "/configs/plain.xml");
  config.replace(config.find("<comport></comport>"), 19, "<comport>" + printer.device + "</comport>");
  jex::test::WriteTextFile(f.dir.File("template.xml"), config);

  const std::string tree = f.dir.File("place/of/my/own/tree");
  const auto setup = f.Setup(tree, {"--template", f.dir.File("template.xml"), "--log", f.dir.File("printer.log")});
  ASSERT_EQ(setup.code, kExitOk) << setup.text;
  // The stored path is relative to the folder that holds the tree.
  EXPECT_EQ(jex::test::ReadTextFile(PrinterKey(tree) + "/ConfigurationXML"), "tree/MS3DPrint/Tamber_M1-ttyACM0.xml\n");
  EXPECT_NE(setup.text.find("print with: jexprint --device-tree '" + tree + "' print JOB.gcode --port ttyACM0"),
            std::string::npos)
      << setup.text;

  Launch status;
  status.args = {"--host-dir", f.host, "--device-tree", tree, "status", "--port", "ttyACM0"};
  const auto ran = RunToEnd(status);
  EXPECT_EQ(ran.code, kExitOk) << ran.text;
  EXPECT_NE(ran.text.find("is ready"), std::string::npos) << ran.text;
  // The library found the log element where setup put it and wrote its log.
  EXPECT_TRUE(fs::is_regular_file(f.dir.File("printer.log"))) << setup.text;
  Launch list;
  list.args = {"--host-dir", f.host, "--device-tree", tree, "list", "--sys-root", f.sys};
  EXPECT_NE(RunToEnd(list).text.find("configuration " + f.dir.File("place/of/my/own/tree/MS3DPrint/Tamber_M1-ttyACM0.xml")),
            std::string::npos);
}

TEST(jexprint_setup_tree, links_in_the_tree_are_refused_or_replaced_never_followed) {
  SetupFixture f;
  const std::string outside = f.dir.File("outside");
  fs::create_directories(outside);
  jex::test::WriteTextFile(outside + "/precious", "keep me\n");

  // A folder of the tree that is a link to somewhere else.
  const std::string tree = f.dir.File("tree1");
  fs::create_directories(tree);
  fs::create_directory_symlink(outside, tree + "/SYSTEM");
  auto ran = f.Setup(tree, {});
  EXPECT_EQ(ran.code, kExitFailure) << ran.text;
  EXPECT_NE(ran.text.find("'" + tree + "/SYSTEM' is a symbolic link; setup follows none"), std::string::npos)
      << ran.text;
  EXPECT_EQ(FilesBelow(outside), std::set<std::string>{"precious"});

  // The tree itself is a link.
  const std::string linked = f.dir.File("tree2");
  fs::create_directory_symlink(outside, linked);
  ran = f.Setup(linked, {});
  EXPECT_EQ(ran.code, kExitFailure) << ran.text;
  EXPECT_NE(ran.text.find("'" + linked + "' is a symbolic link"), std::string::npos) << ran.text;
  EXPECT_EQ(FilesBelow(outside), std::set<std::string>{"precious"});

  // A value file that is a link: replaced by the value, its target untouched.
  const std::string tree3 = f.dir.File("tree3");
  ASSERT_EQ(f.Setup(tree3, {}).code, kExitOk);
  const std::string portName = PrinterKey(tree3) + "/PortName";
  fs::remove(portName);
  fs::create_symlink(outside + "/precious", portName);
  ran = f.Setup(tree3, {"--force"});
  EXPECT_EQ(ran.code, kExitOk) << ran.text;
  EXPECT_FALSE(fs::is_symlink(portName));
  EXPECT_EQ(jex::test::ReadTextFile(portName), "ttyACM0\n");
  EXPECT_EQ(jex::test::ReadTextFile(outside + "/precious"), "keep me\n");
}

TEST(jexprint_setup_tree, as_root_a_tree_other_users_can_change_is_refused) {
  if (geteuid() != 0) GTEST_SKIP() << "the ownership checks are root's";
  SetupFixture f;
  struct Case {
    const char* name;
    const char* tree;     // below the fixture
    const char* changed;  // the folder made writable for others, below the fixture
    mode_t mode;
    bool refused;
  };
  const Case cases[] = {
      {"world-writable tree", "a/tree", "a/tree", 0777, true},
      {"group-writable tree", "b/tree", "b/tree", 0775, true},
      {"world-writable folder above", "c/tree", "c", 0777, true},
      {"sticky world-writable folder above, as /tmp", "d/tree", "d", 01777, false},
      {"sticky world-writable tree", "e/tree", "e/tree", 01777, true},
  };
  for (const auto& c : cases) {
    const std::string tree = f.dir.File(c.tree);
    fs::create_directories(tree);
    ASSERT_EQ(chmod(f.dir.File(c.changed).c_str(), c.mode), 0);
    const auto ran = f.Setup(tree, {});
    if (c.refused) {
      EXPECT_EQ(ran.code, kExitFailure) << c.name << "\n" << ran.text;
      EXPECT_NE(ran.text.find("can be written by other users"), std::string::npos) << c.name << "\n" << ran.text;
      EXPECT_TRUE(FilesBelow(tree).empty()) << c.name;
    } else {
      EXPECT_EQ(ran.code, kExitOk) << c.name << "\n" << ran.text;
    }
  }
  // A folder of another user's.
  const std::string theirs = f.dir.File("theirs");
  fs::create_directories(theirs + "/tree");
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
  const auto ran = f.Setup(theirs + "/tree", {});
  EXPECT_EQ(ran.code, kExitFailure) << ran.text;
  EXPECT_NE(ran.text.find("'" + theirs + "' belongs to another user (uid 65534)"), std::string::npos) << ran.text;
}

TEST(jexprint_setup_tree, modes_are_set_whatever_the_umask) {
  SetupFixture f;
  for (const int mask : {0, 077}) {
    const std::string top = f.dir.File("umask" + std::to_string(mask));
    const std::string tree = top + "/tree";
    Launch launch;
    launch.umask = mask;
    const auto ran = f.Setup(tree, {"--log", f.dir.File("logs/printer.log")}, launch);
    ASSERT_EQ(ran.code, kExitOk) << ran.text;
    int files = 0, folders = 0;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      const std::string path = it->path().string();
      if (it->is_directory()) {
        EXPECT_EQ(Mode(path), 0755u) << "umask " << mask << ": " << path;
        ++folders;
      } else {
        EXPECT_EQ(Mode(path), 0644u) << "umask " << mask << ": " << path;
        ++files;
      }
    }
    EXPECT_EQ(files, 5);  // four values and the configuration
    EXPECT_GT(folders, 10);
    // No temporary file is left beside the ones written.
    for (const auto& file : FilesBelow(tree)) EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
  }
}

TEST(jexprint_setup_tree, without_the_right_to_write_it_suggests_sudo_or_a_tree_of_ones_own) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another user";
  SetupFixture f;
  ASSERT_EQ(chmod(f.dir.path().c_str(), 0755), 0);  // the fixture readable for the other user
  const std::string tree = f.dir.File("system-tree");
  fs::create_directories(tree);  // root's, 0755
  Launch launch;
  launch.user = kNobody;
  launch.env = {{"HOME", f.dir.path()}};
  const auto ran = f.Setup(tree, {}, launch);
  EXPECT_EQ(ran.code, kExitFailure) << ran.text;
  EXPECT_NE(ran.text.find("Permission denied"), std::string::npos) << ran.text;
  EXPECT_NE(ran.text.find("Run it as root ('sudo jexprint setup'), or give a folder of your own with 'jexprint "
                          "--device-tree DIR setup'"),
            std::string::npos)
      << ran.text;
  EXPECT_TRUE(FilesBelow(tree).empty());
}

TEST(jexprint_setup_tree, on_a_terminal_it_asks_before_replacing_and_keeps_an_edited_configuration) {
  SetupFixture f;
  const std::string tree = f.dir.File("tree");
  ASSERT_EQ(f.Setup(tree, {}).code, kExitOk);
  const std::string config = tree + "/MS3DPrint/Tamber_M1-ttyACM0.xml";
  std::string edited = jex::test::ReadTextFile(config);
  edited.replace(edited.find("<baudrate>115200</baudrate>"), 27, "<baudrate>57600</baudrate>");
  jex::test::WriteTextFile(config, edited);

  for (const char* answer : {"n\r", "y\r"}) {
    Launch launch;
    launch.terminal = true;
    launch.args = {"--host-dir", f.host, "--device-tree", tree, "setup", "--sys-root", f.sys, "--log",
                   f.dir.File("printer.log")};
    Running run;
    ASSERT_TRUE(run.Start(launch));
    ASSERT_TRUE(run.WaitFor("is registered already as port ttyACM0. Replace the registration? [y/N]", 20000))
        << run.text();
    run.Type(answer);
    const int code = run.Finish(20000);
    if (answer[0] == 'n') {
      EXPECT_EQ(code, kExitKept) << run.text();
      EXPECT_EQ(jex::test::ReadTextFile(config), edited);
    } else {
      EXPECT_EQ(code, kExitOk) << run.text();
      // The edit stays; the log is switched on in it as asked.
      const std::string now = jex::test::ReadTextFile(config);
      EXPECT_NE(now.find("<baudrate>57600</baudrate>"), std::string::npos) << now;
      EXPECT_NE(now.find("<psk3dx:debug>1</psk3dx:debug>\n    <psk3dx:log>" + f.dir.File("printer.log") +
                         "</psk3dx:log>"),
                std::string::npos)
          << now;
    }
  }
}

TEST(jexprint_setup_tree, the_log_goes_to_a_folder_of_the_user_or_the_service_never_tmp) {
  SetupFixture f;
  const std::string tree = f.dir.File("tree");
  // As root: the service's folder. A dry run names it and makes nothing.
  if (geteuid() == 0) {
    const auto ran = f.Setup(tree, {"--log", "--dry-run"});
    EXPECT_EQ(ran.code, kExitOk) << ran.text;
    EXPECT_NE(ran.text.find("with the log at /var/log/jexserial/ttyACM0.log"), std::string::npos) << ran.text;
    EXPECT_FALSE(fs::exists(tree));
    // As another user: the user's state folder, $XDG_STATE_HOME first.
    ASSERT_EQ(chmod(f.dir.path().c_str(), 0755), 0);
    const std::string home = f.dir.File("home");
    fs::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    Launch user;
    user.user = kNobody;
    user.env = {{"HOME", home}, {"XDG_STATE_HOME", ""}};
    const auto mine = f.Setup(home + "/tree", {"--log"}, user);
    ASSERT_EQ(mine.code, kExitOk) << mine.text;
    const std::string log = home + "/.local/state/jexserial/ttyACM0.log";
    EXPECT_NE(jex::test::ReadTextFile(home + "/tree/MS3DPrint/Tamber_M1-ttyACM0.xml").find("<psk3dx:log>" + log),
              std::string::npos);
    EXPECT_EQ(Mode(home + "/.local/state/jexserial"), 0700u);
    user.env["XDG_STATE_HOME"] = home + "/state";
    const auto xdg = f.Setup(home + "/tree", {"--log", "--force", "--verbose-log"}, user);
    ASSERT_EQ(xdg.code, kExitOk) << xdg.text;
    const std::string config = jex::test::ReadTextFile(home + "/tree/MS3DPrint/Tamber_M1-ttyACM0.xml");
    EXPECT_NE(config.find("<psk3dx:debug>verbose</psk3dx:debug>\n    <psk3dx:log>" + home +
                          "/state/jexserial/ttyACM0.log</psk3dx:log>"),
              std::string::npos)
        << config;
  }
  // Without --log the configuration has no log at all.
  ASSERT_EQ(f.Setup(f.dir.File("quiet-tree"), {}).code, kExitOk);
  const std::string plain = jex::test::ReadTextFile(f.dir.File("quiet-tree/MS3DPrint/Tamber_M1-ttyACM0.xml"));
  EXPECT_EQ(plain.find("psk3dx:log>"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("/tmp"), std::string::npos) << plain;
}

TEST(jexprint_setup_tree, an_encrypted_model_is_told_that_it_needs_the_job_key) {
  jex::test::TempDir dir;
  AddUsbSerial(dir.File("sys"), "ttyACM0", "1-1", "6b2e", "0b21", "JET1");  // Jet One, encrypted jobs
  Launch launch;
  launch.args = {"--host-dir", JEX_SOURCE_DIR "/data", "--device-tree", dir.File("tree"), "setup", "--sys-root",
                 dir.File("sys")};
  const auto ran = RunToEnd(launch);
  EXPECT_EQ(ran.code, kExitOk) << ran.text;
  EXPECT_NE(ran.text.find("this model takes encrypted jobs and needs the job key first: the job key file " +
                          dir.File("tree") + "/SYSTEM/CurrentControlSet/Control/Print/jex3djobkey does not exist"),
            std::string::npos)
      << ran.text;
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
