// jexprint as a user runs it: the built program as a subprocess against the
// virtual printer, through the built library. Skipped while the virtual
// printer is not built or the library does not answer job-status queries yet.
#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "catalogue_file.h"
#include "child_process.h"
#include "device_tree_dir.h"
#include "hresult_text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

bool Ready(std::string& why) {
  if (access(JEXPRINT_SIMULATOR, X_OK) != 0) {
    why = "the virtual printer is not built";
    return false;
  }
  return true;
}

struct Output {
  int code = -1;
  std::string text;
};

Output Shell(const std::string& command) {
  Output output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.text.append(buffer, n);
  const int status = pclose(pipe);
  output.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

// A virtual printer registered in a fresh device tree.
struct SimPrinter {
  jex::test::TempDir dir;
  std::unique_ptr<ChildProcess> sim;
  std::string device;
  std::string env;

  bool Start(const std::string& modelName, const std::vector<std::string>& simArgs, bool withKey) {
    const std::string data = JEX_SOURCE_DIR "/data";
    const auto catalogue = ReadCatalogueFile(data + "/MS3DPrint/SupportDevices.xml");
    if (!catalogue) return false;
    const CatalogueModel* model = nullptr;
    for (const auto& entry : *catalogue)
      if (entry.model == modelName) model = &entry;
    if (!model) return false;
    std::vector<std::string> args = {"--model", TemplateNameFor(*model)};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    const std::string key = "demo-key-0123456789abcdefghijklm";  // 32 characters, this test's own
    if (withKey) {
      jex::test::WriteTextFile(dir.File("job.key"), key + "\n");
      args.push_back("--key-file");
      args.push_back(dir.File("job.key"));
    }
    std::string error;
    sim = ChildProcess::Start(JEXPRINT_SIMULATOR, args, error);
    if (!sim || !sim->ReadLine(device, 10000)) return false;
    const std::string tree = dir.File("tree");
    fs::create_directories(dir.File("system"));
    Registration r{model, "SIM1", device, "JEXSIM", data + "/configs/" + TemplateNameFor(*model) + ".xml",
                   dir.File("system")};
    RegisterPrinter(tree, r, error);
    if (!error.empty()) return false;
    if (withKey)
      jex::test::WriteTextFile(tree + "/SYSTEM/CurrentControlSet/Control/Print/jex3djobkey", key);
    env = "JEX_DEVICE_TREE='" + tree + "' JEX_SYSTEM_DIR='" + dir.File("system") + "' JEX_HOST_DIR='" + data + "' ";
    return true;
  }
  Output Jexprint(const std::string& args) { return Shell(env + "'" JEXPRINT_PROGRAM "' " + args); }
  std::string Finish() {
    std::string rest;
    sim->Finish(rest, 5000);
    return rest;
  }
};

TEST(jexprint_end_to_end, demo_prints_the_sample_job) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  const auto run = Shell("'" JEXPRINT_PROGRAM "' demo --data '" JEX_SOURCE_DIR "/data' --simulator '" JEXPRINT_SIMULATOR "'");
  EXPECT_EQ(run.code, 0) << run.text;
  EXPECT_NE(run.text.find("Upload ["), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("The job is printed."), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("\"verdict\":\"ok\""), std::string::npos) << run.text;
}

TEST(jexprint_end_to_end, print_status_capabilities_and_cancel_on_a_free_printer) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  SimPrinter printer;
  ASSERT_TRUE(printer.Start("Tamber M2 Duo", {"--cartridge1", "A1K", "--cartridge2", "P1G"}, false));
  const auto status = printer.Jexprint("status --port JEXSIM");
  EXPECT_EQ(status.code, kExitOk) << status.text;
  EXPECT_NE(status.text.find("is ready"), std::string::npos);
  const auto capabilities = printer.Jexprint("capabilities --port JEXSIM");
  EXPECT_EQ(capabilities.code, kExitOk) << capabilities.text;
  EXPECT_NE(capabilities.text.find("Material1: Primary Extruder: JEX ABS"), std::string::npos) << capabilities.text;
  const auto xml = printer.Jexprint("capabilities --xml --port JEXSIM");
  // The cartridge reply names extruder 1 first, so only its slot is filled and
  // the second slot's template is dropped from the merged text.
  EXPECT_NE(xml.text.find("<psk3dx:Material1>"), std::string::npos) << xml.text;
  EXPECT_EQ(xml.text.find("<psk3dx:Material2>"), std::string::npos) << xml.text;
  const std::string job = JEX_SOURCE_DIR "/data/jobs/two-colour-tower.gcode";
  const std::string before = jex::test::ReadTextFile(job);
  const auto print = printer.Jexprint("print '" + job + "' --port JEXSIM --timeout 60");
  EXPECT_EQ(print.code, kExitOk) << print.text;
  EXPECT_EQ(jex::test::ReadTextFile(job), before);  // the user's file is never rewritten
  const auto cancel = printer.Jexprint("cancel --port JEXSIM");
  EXPECT_EQ(cancel.code, kExitOk) << cancel.text;
  EXPECT_NE(printer.Finish().find("\"verdict\":\"ok\""), std::string::npos);
}

TEST(jexprint_end_to_end, failures_a_person_can_act_on) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  const std::string job = JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode";
  {
    SimPrinter busy;
    ASSERT_TRUE(busy.Start("Tamber M1", {"--state", "2"}, false));
    const auto run = busy.Jexprint("print '" + job + "' --port JEXSIM");
    EXPECT_EQ(run.code, kExitBusy) << run.text;
    EXPECT_NE(run.text.find("busy"), std::string::npos);
  }
  {
    SimPrinter taken;
    ASSERT_TRUE(taken.Start("Tamber M1", {}, false));
    const int fd = open(taken.device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto run = taken.Jexprint("status --port JEXSIM");
    EXPECT_EQ(run.code, kExitBusy) << run.text;
    EXPECT_NE(run.text.find("in use by another program"), std::string::npos);
    close(fd);
  }
  {
    SimPrinter noKey;
    ASSERT_TRUE(noKey.Start("Jet One", {}, false));
    const auto run = noKey.Jexprint("print '" + job + "' --port JEXSIM");
    EXPECT_EQ(run.code, kExitNotSent) << run.text;
    EXPECT_NE(run.text.find("jex3djobkey"), std::string::npos);
    EXPECT_NE(noKey.Finish().find("\"verdict\":\"none\""), std::string::npos);
  }
  {
    SimPrinter other;
    ASSERT_TRUE(other.Start("Tamber M1", {}, false));
    const auto run = other.Jexprint("status --port NOSUCHPORT");
    EXPECT_EQ(run.code, kExitNoPrinter) << run.text;
    EXPECT_NE(run.text.find("no printer is registered for that port"), std::string::npos);
  }
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
