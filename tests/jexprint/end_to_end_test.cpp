// jexprint as a user runs it: the built program as a subprocess against the
// virtual printer, through the built library. Skipped while the virtual
// printer is not built or the library does not answer job-status queries yet.
#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "catalogue_file.h"
#include "child_process.h"
#include "device_tree_dir.h"
#include "hresult_text.h"
#include "support/slicer_figures.h"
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
  std::map<std::string, std::string> vars;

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
    // With --link the printer is registered by its link, which goes away with
    // the printer (a /dev/pts number may be given to another test's terminal).
    for (size_t i = 0; i + 1 < simArgs.size(); ++i)
      if (simArgs[i] == "--link") device = simArgs[i + 1];
    const std::string tree = dir.File("tree");
    fs::create_directories(dir.File("system"));
    Registration r{model, "SIM1", device, "JEXSIM", data + "/configs/" + TemplateNameFor(*model) + ".xml",
                   dir.File("system")};
    RegisterPrinter(tree, r, error);
    if (!error.empty()) return false;
    if (withKey)
      jex::test::WriteTextFile(tree + "/SYSTEM/CurrentControlSet/Control/Print/jex3djobkey", key);
    vars = {{"JEX_DEVICE_TREE", tree}, {"JEX_SYSTEM_DIR", dir.File("system")}, {"JEX_HOST_DIR", data}};
    for (const auto& [name, value] : vars) env += name + "='" + value + "' ";
    return true;
  }
  Output Jexprint(const std::string& args) { return Shell(env + "'" JEXPRINT_PROGRAM "' " + args); }
  std::string Finish() {
    std::string rest;
    sim->Finish(rest, 5000);
    return rest;
  }
};

// jexprint started directly (not through a shell, so a signal reaches it),
// with its output read line by line as it comes.
class RunningJexprint {
 public:
  bool Start(const std::map<std::string, std::string>& vars, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      for (const auto& [name, value] : vars) setenv(name.c_str(), value.c_str(), 1);
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv = {const_cast<char*>(JEXPRINT_PROGRAM)};
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(JEXPRINT_PROGRAM, argv.data());
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
    return true;
  }
  ~RunningJexprint() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  // Reads until a line starting with `prefix` has arrived; false at the end
  // of the output or after `timeoutMs`.
  bool WaitForLine(const std::string& prefix, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      for (size_t start = scanned_; ; ) {
        const size_t end = text_.find('\n', start);
        if (end == std::string::npos) break;
        scanned_ = end + 1;
        if (text_.compare(start, prefix.size(), prefix) == 0) return true;
        start = end + 1;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
  }
  void Signal(int signal) { kill(pid_, signal); }
  // Reads the rest of the output and the exit code (-1 when it did not exit
  // by itself within `timeoutMs`).
  int Finish(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) break;
    }
    // The output ends before the process has quite exited (a sanitizer's exit
    // checks take a while): wait for it until the deadline.
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& text() const { return text_; }

 private:
  bool ReadSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    text_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string text_;
  size_t scanned_ = 0;
};

// A job of several packets, so that an upload slowed by the virtual
// printer's reply delay lasts long enough to be interrupted.
std::string WriteLongerJob(const jex::test::TempDir& dir) {
  const std::string part = jex::test::ReadTextFile(JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode");
  std::string job;
  for (int i = 0; i < 30; ++i) job += part;  // many packets: time enough for Ctrl-C on a loaded machine
  jex::test::WriteTextFile(dir.File("longer.gcode"), job);
  return dir.File("longer.gcode");
}

TEST(jexprint_end_to_end, ctrl_c_during_the_upload_sends_the_cancel_query) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  SimPrinter printer;
  ASSERT_TRUE(printer.Start("Tamber Plus", {"--delay", "250"}, false));
  const std::string job = WriteLongerJob(printer.dir);
  RunningJexprint run;
  ASSERT_TRUE(run.Start(printer.vars, {"print", job, "--port", "JEXSIM", "--timeout", "60"}));
  // The first progress line comes while the upload is under way.
  ASSERT_TRUE(run.WaitForLine("Upload [", 30000)) << run.text();
  EXPECT_EQ(run.text().find("100%"), std::string::npos) << "the upload ended before Ctrl-C: " << run.text();
  run.Signal(SIGINT);
  const int code = run.Finish(60000);
  EXPECT_EQ(code, kExitCancelled) << run.text();
  EXPECT_NE(run.text().find("Ctrl-C: sending the cancel query to the printer"), std::string::npos) << run.text();
  EXPECT_NE(run.text().find("Cancel sent"), std::string::npos) << run.text();
  EXPECT_EQ(run.text().find("The job is printed."), std::string::npos) << run.text();
  // The virtual printer took the cancel command.
  const std::string summary = printer.Finish();
  EXPECT_EQ(summary.find("\"cancels\":0"), std::string::npos) << summary;
}

// `print --simulate`: any job on the virtual printer, with the catalogue and
// templates the build puts beside the program, and the printer's verdict.
struct SimulateCase {
  const char* family;
  const char* format;  // the job format the virtual printer received
};
void PrintTo(const SimulateCase& c, std::ostream* os) { *os << c.family; }

class jexprint_simulate : public ::testing::TestWithParam<SimulateCase> {};

TEST_P(jexprint_simulate, prints_the_job_and_the_virtual_printer_finds_it_intact) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  const std::string job = JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode";
  const std::string before = jex::test::ReadTextFile(job);
  const auto run = Shell("'" JEXPRINT_PROGRAM "' print --simulate " + std::string(GetParam().family) + " '" + job +
                         "' --simulator '" JEXPRINT_SIMULATOR "'");
  EXPECT_EQ(run.code, kExitOk) << run.text;
  EXPECT_NE(run.text.find("(" + std::string(GetParam().family) + ") on /dev/"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("The job is printed."), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("\"verdict\":\"ok\""), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("\"format\":\"" + std::string(GetParam().format) + "\""), std::string::npos) << run.text;
  EXPECT_EQ(jex::test::ReadTextFile(job), before);
}

INSTANTIATE_TEST_SUITE_P(families, jexprint_simulate,
                         ::testing::Values(SimulateCase{"encoding", "3w"}, SimulateCase{"plus", "plain"}),
                         [](const auto& param) { return std::string(param.param.family); });

// Jobs of real slicers print on the virtual printer of a plain and of an
// encrypting model; the header's figures and the turned moves are checked
// through the exports (tests/e2e/real_jobs_test.cpp).
struct RealSampleCase {
  std::string sample;
  const char* family;
};
void PrintTo(const RealSampleCase& c, std::ostream* os) { *os << c.sample << " on " << c.family; }

class jexprint_real_jobs : public ::testing::TestWithParam<RealSampleCase> {};

TEST_P(jexprint_real_jobs, print_on_the_virtual_printer_and_arrive_intact) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  const std::string job = jex::test::RealSampleJobPath(GetParam().sample);
  const auto run = Shell("'" JEXPRINT_PROGRAM "' print --simulate " + std::string(GetParam().family) + " '" + job +
                         "' --simulator '" JEXPRINT_SIMULATOR "'");
  EXPECT_EQ(run.code, kExitOk) << run.text;
  EXPECT_NE(run.text.find("The job is printed."), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("\"verdict\":\"ok\""), std::string::npos) << run.text;
  // With the printer's merged configuration only the slicer's first comment
  // lines fall before the line the library starts turning at.
  EXPECT_NE(run.text.find("The library leaves lines 1 to "), std::string::npos) << run.text;
  EXPECT_EQ(run.text.find("before line"), std::string::npos) << run.text;
}

std::vector<RealSampleCase> RealSampleCases() {
  std::vector<RealSampleCase> cases;
  for (const std::string& sample : jex::test::RealSampleJobs())
    for (const char* family : {"plain", "encoding"}) cases.push_back({sample, family});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(samples, jexprint_real_jobs, ::testing::ValuesIn(RealSampleCases()), [](const auto& param) {
  std::string name = param.param.sample.substr(0, param.param.sample.rfind('.')) + "_" + param.param.family;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// Without the printer's merged configuration (its cartridge query answered
// with nonsense) the library keeps the first 29 lines as they are; a Cura job
// moves there, which print names, and --strict refuses.
TEST(jexprint_end_to_end, moves_before_the_turned_part_are_warned_about_and_strict_refuses_them) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  const std::string job = jex::test::RealSampleJobPath("cura-ring-absolute.gcode");
  {
    SimPrinter printer;
    ASSERT_TRUE(printer.Start("Tamber M1", {"--fault", "reply@cartridge=ok"}, false));
    const auto run = printer.Jexprint("print '" + job + "' --port JEXSIM --timeout 60");
    EXPECT_EQ(run.code, kExitOk) << run.text;
    EXPECT_NE(run.text.find("The library leaves lines 1 to 29 as they are"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("warning: lines 24, 25, 26 and 27 move in X or Y"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("before line 30, where the library starts turning the job"), std::string::npos)
        << run.text;
    EXPECT_NE(run.text.find("The job is printed."), std::string::npos) << run.text;
    EXPECT_NE(printer.Finish().find("\"verdict\":\"ok\""), std::string::npos);
  }
  {
    SimPrinter printer;
    ASSERT_TRUE(printer.Start("Tamber M1", {"--fault", "reply@cartridge=ok"}, false));
    const auto run = printer.Jexprint("print '" + job + "' --port JEXSIM --strict --timeout 60");
    EXPECT_EQ(run.code, kExitJobFile) << run.text;
    EXPECT_NE(run.text.find("refused (--strict): lines 24, 25, 26 and 27"), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("Sending"), std::string::npos) << run.text;
    EXPECT_NE(printer.Finish().find("\"verdict\":\"none\""), std::string::npos);
  }
  {
    // A job without a single move is printed, with a warning.
    SimPrinter printer;
    ASSERT_TRUE(printer.Start("Tamber M1", {}, false));
    jex::test::WriteTextFile(printer.dir.File("nothing.gcode"), "; sliced from an empty plate\nG28\nM104 S0\n");
    const auto run = printer.Jexprint("print '" + printer.dir.File("nothing.gcode") + "' --port JEXSIM --timeout 60");
    EXPECT_EQ(run.code, kExitOk) << run.text;
    EXPECT_NE(run.text.find("warning: the job has no move in X or Y at all"), std::string::npos) << run.text;
  }
}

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
    // The printer is gone (unplugged): its registered device no longer exists.
    SimPrinter gone;
    ASSERT_TRUE(gone.Start("Tamber M1", {"--link", gone.dir.File("ttyJEXGONE")}, false));
    gone.Finish();
    ASSERT_FALSE(fs::exists(gone.device));
    const auto run = gone.Jexprint("status --port JEXSIM");
    EXPECT_EQ(run.code, kExitBusy) << run.text;
    EXPECT_NE(run.text.find("its serial device " + gone.device + " is not there"), std::string::npos) << run.text;
  }
  if (geteuid() != 0) {  // root may open any device
    SimPrinter locked;
    ASSERT_TRUE(locked.Start("Tamber M1", {}, false));
    ASSERT_EQ(chmod(locked.device.c_str(), 0), 0);
    const auto run = locked.Jexprint("status --port JEXSIM");
    EXPECT_EQ(run.code, kExitBusy) << run.text;
    EXPECT_NE(run.text.find("you may not read and write its serial device"), std::string::npos) << run.text;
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
