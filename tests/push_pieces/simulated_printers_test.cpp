// `serve --simulate`'s printers: virtual printers registered in a private
// folder, each opened and printed to through the library as the server
// would, and gone with their folder at the end, a signal's end included.
#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands.h"
#include "interrupts.h"
#include "library_api.h"
#include "printer_registry.h"
#include "printer_session.h"
#include "simulated_printers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "utf16_text.h"

namespace fs = std::filesystem;

namespace jexprint::server {
namespace {

// The processes that carry `mark` in their environment, other than this
// one: the virtual printers a test started inherit it.
std::vector<int> MarkedProcesses(const std::string& mark) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (environment.find(mark) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

class simulated_printers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(JEXPRINT_SIMULATOR, X_OK) != 0) GTEST_SKIP() << "the virtual printer is not built";
  }
  jex::test::TempDir tmp;  // the temporary folder the private one goes in
  jex::test::ScopedEnv tmpdir{"TMPDIR", tmp.path()};
  // A mark the virtual printers inherit, to find them by.
  const std::string mark = "JEX_PUSH_PIECES_MARK=" + tmp.path();
  jex::test::ScopedEnv marked{"JEX_PUSH_PIECES_MARK", tmp.path()};
};

TEST(simulated_printer_names, the_model_list) {
  std::string error;
  EXPECT_EQ(ParseModelList("plain", error), std::vector<std::string>{"plain"});
  EXPECT_EQ(ParseModelList("plain,encoding, super", error), (std::vector<std::string>{"plain", "encoding", "super"}));
  EXPECT_EQ(ParseModelList("Tamber M1,plain", error), (std::vector<std::string>{"Tamber M1", "plain"}));
  for (const char* bad : {"", ",", "plain,", ",plain", "plain,,duo", " "}) {
    error.clear();
    EXPECT_FALSE(ParseModelList(bad, error)) << "'" << bad << "'";
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(simulated_printers, an_unknown_model_starts_nothing_and_leaves_nothing) {
  std::string error;
  EXPECT_FALSE(SimulatedPrinters::Start({"plain", "teapot"}, JEXPRINT_HOST_DIR, JEXPRINT_SIMULATOR, error));
  EXPECT_NE(error.find("'teapot'"), std::string::npos) << error;
  EXPECT_TRUE(Entries(tmp.path()).empty());
  EXPECT_FALSE(SimulatedPrinters::Start({"plain"}, tmp.File("no-host-folder"), JEXPRINT_SIMULATOR, error));
  EXPECT_NE(error.find("catalogue"), std::string::npos) << error;
  EXPECT_FALSE(SimulatedPrinters::Start({"plain"}, JEXPRINT_HOST_DIR, tmp.File("no-jexsim"), error));
  EXPECT_NE(error.find("no-jexsim"), std::string::npos) << error;
  EXPECT_TRUE(Entries(tmp.path()).empty());
}

// Three printers (one of a family twice), found by the server's registry and
// opened through the library; a job sent to each, the encrypting one
// included, which needs the tree's job key.
TEST_F(simulated_printers, each_is_served_and_takes_a_job_through_the_library) {
  std::string error;
  auto sims = SimulatedPrinters::Start({"plain", "encoding", "plain"}, JEXPRINT_HOST_DIR, JEXPRINT_SIMULATOR, error);
  ASSERT_TRUE(sims) << error;
  const std::string folder = sims->folder();
  ASSERT_EQ(sims->printers().size(), 3u);
  EXPECT_EQ(sims->printers()[0].portName, "plain");
  EXPECT_EQ(sims->printers()[1].portName, "encoding");
  EXPECT_EQ(sims->printers()[2].portName, "plain2");
  EXPECT_EQ(sims->printers()[1].family, "encoding");
  for (const auto& printer : sims->printers()) EXPECT_EQ(printer.device.rfind("/dev/pts/", 0), 0u) << printer.device;

  // Nothing outside the private folder, which only its owner may enter.
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{fs::path(folder).filename().string()});
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const std::string& path : {sims->paths().deviceTree, sims->paths().systemDir})
    EXPECT_EQ(path.rfind(folder + "/", 0), 0u) << path;

  // The server's registry reads the private tree.
  const auto served = FindServedPrinters(sims->paths(), error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(served.size(), 3u);
  for (const auto& printer : sims->printers()) {
    const auto found = std::find_if(served.begin(), served.end(),
                                    [&](const ServedPrinter& entry) { return entry.portName == printer.portName; });
    ASSERT_NE(found, served.end()) << printer.portName;
    EXPECT_EQ(found->device, printer.device);
    EXPECT_EQ(found->model, printer.model);
  }

  ApplyCommonOptions(sims->Apply(CommonOptions{}));
  auto library = LoadJexLibrary(JEXPRINT_LIBRARY, error);
  ASSERT_TRUE(library) << error;
  const std::string sample = jex::test::ReadTextFile(JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode");
  jex::test::TempDir jobs;
  for (std::size_t i = 0; i < sims->printers().size(); ++i) {
    const auto& printer = sims->printers()[i];
    PrinterSession session(library->api());
    ASSERT_EQ(session.Open("Simulated " + printer.model, printer.portName), 0) << printer.portName;
    const QueryAnswer status = session.Query(kKeyJobStatus);
    EXPECT_EQ(status.hr, 0) << printer.portName << ": " << status.text;

    const std::string job = jobs.File("job" + std::to_string(i) + ".gcode");
    jex::test::WriteTextFile(job, sample);
    WideText path = ToWide(job);
    path.resize(260, 0);
    EXPECT_EQ(session.PrintFile(path.data(), static_cast<int32_t>(i + 1)), 0) << printer.portName;
    uint64_t sent = 0, total = 0;
    ASSERT_TRUE(session.Progress(sent, total));
    EXPECT_GT(total, 0u) << printer.portName << ": the job was not prepared (a missing key?)";
    EXPECT_EQ(sent, total) << printer.portName;
  }

  EXPECT_EQ(MarkedProcesses(mark).size(), 3u);
  sims.reset();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(MarkedProcesses(mark).empty()) << "a virtual printer still runs";
}

// A signal that ends the program stops the printers and removes the folder.
TEST_F(simulated_printers, a_signal_ends_them_with_the_program) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    InstallSignalHandling();
    std::string error;
    auto sims = SimulatedPrinters::Start({"plain", "super"}, JEXPRINT_HOST_DIR, JEXPRINT_SIMULATOR, error);
    const std::string line = (sims ? sims->folder() : "error: " + error) + "\n";
    if (write(report[1], line.data(), line.size()) < 0 || !sims) _exit(3);
    while (true) pause();
  }
  // Whatever fails below, the child does not outlive the test.
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{child};
  close(report[1]);
  std::string line;
  pollfd wait{report[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&wait, 1, 30000) > 0) {
    char buffer[512];
    const ssize_t n = read(report[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(report[0]);
  const std::string folder = line.substr(0, line.find('\n'));
  ASSERT_EQ(folder.rfind(tmp.path() + "/", 0), 0u) << line;
  EXPECT_TRUE(fs::exists(folder));
  // Its two printers (a forked process shows the environment it began with,
  // without the mark; the printers were started with it).
  EXPECT_EQ(MarkedProcesses(mark).size(), 2u);

  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  reap.pid = 0;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(WaitUntil([&] { return MarkedProcesses(mark).empty(); }, std::chrono::seconds(30)))
      << "a virtual printer outlived the program";
}

}  // namespace
}  // namespace jexprint::server
#endif
