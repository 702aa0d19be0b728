/*
 * Runs the host program as a separate process against a simulated printer of its own. The
 * constructor writes a device tree and a system folder below the work directory; Print points the
 * child at them through environment variables, waits for it to end and leaves its output in a file
 * that output() reads.
 */
#include "second_host.h"

#if defined(JEX_HAVE_SIM)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <vector>

#include "support/device_tree_fixture.h"
#include "support/printer_rig.h"
#include "support/temp_dir.h"

extern char** environ;

namespace jex::test {

namespace {

constexpr char kPortName[] = "USB002";

}  // namespace

SecondHost::SecondHost(const std::string& kind, const std::string& workDir)
    : workDir_(workDir), sim_(SimModel(kind)) {
  const RigModel model = RigModelOf(kind);
  PrinterRegistration registration;
  registration.vidpid = model.vidpid;
  registration.hardwareId = model.hardwareId;
  registration.printerPortName = kPortName;
  // Ties the port name given on the command line to the simulator's terminal, so a print to that
  // port reaches this simulator.
  registration.comPortName = sim_.devicePath();
  registration.configurationXml = "MS3DPrint\\" + kind + ".xml";
  RegisterPrinter(workDir_ + "/devicetree", registration);
  WritePrintSetting(workDir_ + "/devicetree", "jex3djobkey", kSimJobKey);
  // The sample configuration as it stands: its log is off.
  WriteTextFile(workDir_ + "/system/MS3DPrint/" + kind + ".xml",
                ReadTextFile(JEX_SOURCE_DIR "/data/configs/" + kind + ".xml"));
}

int SecondHost::Print(const std::string& jobPath) {
  // The host's settings, and none of this process's own.
  std::vector<std::string> env;
  // Variables such as PATH pass through, while the JEX_ ones are dropped first, so the entries
  // added below cannot meet a second value for the same name.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "JEX_", 4) != 0) env.emplace_back(*e);
  env.push_back("JEX_DEVICE_TREE=" + workDir_ + "/devicetree");
  env.push_back("JEX_SYSTEM_DIR=" + workDir_ + "/system");
  env.push_back("JEX_HOST_DIR=" JEX_SOURCE_DIR "/data");  // the sample catalogue, as the tests load it
  std::vector<std::string> args = {JEXHOST_PROGRAM, "--library", JEXSERIAL_LIBRARY, "--polls", "1", kPortName, jobPath};
  std::vector<char*> argv, envp;
  // Both pointer lists refer into `args` and `env`, which must not change from here until the
  // spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = workDir_ + "/host.out";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The order matters: descriptor 1 is opened on the file first and then copied to 2, so both
  // streams land in host.out. Each run truncates that file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, JEXHOST_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal gives -1, the same as one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SecondHost::output() const {
  const std::string path = workDir_ + "/host.out";
  // Before the first run there is no file, and the answer is an empty string.
  return FileExists(path) ? ReadTextFile(path) : std::string();
}

}  // namespace jex::test
#endif
