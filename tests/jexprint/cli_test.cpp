// The command line: help, wrong arguments, and the failures that are found
// before a printer is involved, each with its exit code and a sentence.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "catalogue_file.h"
#include "fixtures.h"
#include "hresult_text.h"
#include "process_run.h"
#include "simulated_print.h"
#include "support/temp_dir.h"

namespace jexprint::test {
namespace {

// Runs the built program and looks at its exit code and at its output and error streams
// separately. The loop asks only that each command word occurs somewhere in the help, so rewording
// a description does not break it.
TEST(jexprint_cli, help_lists_commands_and_exit_codes) {
  const auto top = RunJexprint({"--help"});
  EXPECT_EQ(top.code, kExitOk);
  for (const char* command : {"list", "setup", "print", "status", "cancel", "capabilities", "demo"})
    EXPECT_NE(top.out.find(command), std::string::npos) << command;
  EXPECT_NE(top.out.find("Exit codes:"), std::string::npos);
  // The spaces are part of the match: they pin the number's column in the exit code table as well
  // as the sentence.
  EXPECT_NE(top.out.find(" 10  cancelled by the user"), std::string::npos);

  // --help on a command shows that command's options.
  const auto print = RunJexprint({"print", "--help"});
  EXPECT_EQ(print.code, kExitOk);
  EXPECT_NE(print.out.find("--port"), std::string::npos);
  EXPECT_NE(print.out.find("--timeout"), std::string::npos);
  EXPECT_NE(print.out.find("Exit codes:"), std::string::npos);
  // --sys-root belongs to setup; finding it here would mean that one command's help shows
  // another's options.
  EXPECT_EQ(print.out.find("--sys-root"), std::string::npos);

  const auto capabilities = RunJexprint({"capabilities", "--help"});
  EXPECT_EQ(capabilities.code, kExitOk);
  EXPECT_NE(capabilities.out.find("--xml"), std::string::npos);
}

// Each row is a complete command line and a fragment that the error output must contain. Standard
// output has to stay empty, so that a caller reading it never takes a complaint for a result.
TEST(jexprint_cli, wrong_command_lines_answer_the_usage_code) {
  struct Case {
    std::vector<const char*> args;
    const char* says;
  };
  // The first row runs the program with no arguments at all. In the --device-tree row the option's
  // value has to be stepped over before 'prnt' is seen as the command.
  const Case cases[] = {
      {{}, "subcommand"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--device-tree", "/tmp/t", "prnt", "job.gcode"}, "unknown command 'prnt'"},
      {{"print", "--port", "JEX1"}, "job"},
      {{"print", "job.gcode"}, "--port"},
      {{"cancel"}, "job's id"},
      {{"queue", "--port", "A", "--pool", "B"}, "excludes"},
      {{"capabilities", "--port", "A", "--colour"}, "--colour"},
      {{"print", "job.gcode", "--port", "A", "--timeout", "soon"}, "soon"},
      {{"demo", "--model"}, "--model"},
      {{"print", "job.gcode", "--port", "A", "--simulate", "plus"}, "excludes"},
      {{"print", "job.gcode", "--simulator", "jexsim"}, "--simulate"},
  };
  for (const auto& c : cases) {
    const auto result = RunJexprint(c.args);
    EXPECT_EQ(result.code, kExitUsage) << c.says;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

TEST(jexprint_cli, a_missing_job_file_is_named_before_the_printer_is_opened) {
  jex::test::TempDir dir;
  const std::string missing = dir.File("no-such-job.gcode");
  // The library path is bad too: the job file is checked first.
  const auto result = RunJexprint({"--library", "/nonexistent/libjexserial.so", "print", missing.c_str(), "--port", "JEX1"});
  // The job file's code, not kExitLibrary, is what proves the order of the two checks.
  EXPECT_EQ(result.code, kExitJobFile);
  EXPECT_NE(result.err.find("cannot read the job file"), std::string::npos);
  EXPECT_NE(result.err.find(missing), std::string::npos);

  // The match starts at the quote that closes the path, so the reason must follow the file name
  // directly.
  EXPECT_NE(result.err.find("': there is no such file"), std::string::npos) << result.err;

  const auto folder = RunJexprint({"print", dir.path().c_str(), "--port", "JEX1"});
  EXPECT_EQ(folder.code, kExitJobFile);
  EXPECT_NE(folder.err.find("': it is a folder, not a file"), std::string::npos) << folder.err;
  // The same for the virtual printer, before anything is started.
  const auto simulated = RunJexprint({"print", "--simulate", "plain", dir.path().c_str()});
  EXPECT_EQ(simulated.code, kExitJobFile);
  EXPECT_NE(simulated.err.find("': it is a folder, not a file"), std::string::npos) << simulated.err;
#ifndef _WIN32
  // A pipe would never end (or block the copy).
  const std::string fifo = dir.File("job.fifo");
  // Nobody opens the writing end, so an ordinary blocking open for reading would wait here without
  // end; the kind of file has to be found out first.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto pipe = RunJexprint({"print", fifo.c_str(), "--port", "JEX1"});
  EXPECT_EQ(pipe.code, kExitJobFile);
  EXPECT_NE(pipe.err.find("': it is not a regular file"), std::string::npos) << pipe.err;
  // A file this user may not read (root reads every file: ask as another user).
  const std::string secret = dir.File("secret.gcode");
  jex::test::WriteTextFile(secret, "G1 X1\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  // The other user must be able to enter the folder. Otherwise the refusal could come from the
  // path and not from the mode of the file itself.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  Launch launch;
  launch.args = {"print", secret, "--port", "JEX1"};
  if (geteuid() == 0) launch.user = 65534;
  // An ordinary user owns the file just written and can read it with mode 0600, so access()
  // succeeds and the run is left out; as root it goes ahead under the other user id.
  if (geteuid() == 0 || access(secret.c_str(), R_OK) != 0) {
    const auto denied = RunToEnd(launch);
    EXPECT_EQ(denied.code, kExitJobFile) << denied.text;
    EXPECT_NE(denied.text.find("'" + secret + "': permission denied"), std::string::npos) << denied.text;
  }
#endif
}

TEST(jexprint_cli, an_unknown_command_is_called_unknown) {
  const auto result = RunJexprint({"--log", "/tmp/x.log", "prnt", "job.gcode"});
  EXPECT_EQ(result.code, kExitUsage);
  // The fragment stops after the third command, so commands can be added further down the list
  // without touching this test.
  EXPECT_NE(result.err.find("jexprint: unknown command 'prnt' (the commands: list, setup, print"), std::string::npos)
      << result.err;
  // An option's value is not taken for the command.
  const auto value = RunJexprint({"--device-tree", "print", "frob"});
  EXPECT_NE(value.err.find("unknown command 'frob'"), std::string::npos) << value.err;
  // A flag takes no value: the word after it is looked at again.
  const auto afterFlag = RunJexprint({"--quiet", "--library", "x", "frob"});
  // Had --quiet swallowed --library, 'x' would be reported as the unknown command. Read rightly,
  // --library takes 'x' and 'frob' is left.
  EXPECT_NE(afterFlag.err.find("unknown command 'frob'"), std::string::npos) << afterFlag.err;
}

TEST(jexprint_cli, a_library_that_cannot_be_loaded_is_named) {
  jex::test::TempDir dir;
  // The file exists under a plausible library name but holds plain text, so it is the loading that
  // fails and not the search for the file.
  const std::string notALibrary = dir.File("libjexserial.so");
  jex::test::WriteTextFile(notALibrary, "not a shared object");
  // None of these commands is given a job file, so no job file check can come before the library
  // is loaded.
  for (const char* command : {"status", "cancel", "capabilities"}) {
    const auto result = RunJexprint({"--library", notALibrary.c_str(), command, "--port", "JEX1"});
    EXPECT_EQ(result.code, kExitLibrary) << command;
    EXPECT_NE(result.err.find("cannot load the library '" + notALibrary + "'"), std::string::npos) << result.err;
  }
}

// Calls the lookup directly, without starting the program. Case is ignored for families and model
// names alike: "DUO" and "tamber m1" are both found. "encoding" gives null because the fixture
// catalogue yields no model for it, and an empty name must not match the first entry.
TEST(jexprint_cli, simulate_takes_a_family_or_a_model_name) {
  const auto catalogue = ParseCatalogue(kFixtureCatalogue);
  struct Case {
    const char* name;
    const char* model;  // null: none
  };
  const Case cases[] = {
      {"plain", "Tamber M1"},   {"duo", "Tamber M2 Duo"}, {"DUO", "Tamber M2 Duo"},
      {"tamber m1", "Tamber M1"}, {"encoding", nullptr},  {"", nullptr},
  };
  for (const auto& c : cases) {
    const CatalogueModel* found = FindSimulatedModel(catalogue, c.name);
    if (!c.model) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      // ASSERT leaves the test on null, before the next line dereferences the pointer.
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(found->model, c.model) << c.name;
    }
  }
}

TEST(jexprint_cli, simulate_names_the_families_for_an_unknown_model) {
  jex::test::TempDir dir;
  jex::test::WriteTextFile(dir.File("host/MS3DPrint/SupportDevices.xml"), kFixtureCatalogue);
  // The job has to exist, since a missing one would end the run with kExitJobFile before the model
  // name is looked at.
  jex::test::WriteTextFile(dir.File("job.gcode"), "G1 X1 Y1\n");
  // Named strings keep the characters alive for the c_str() pointers in the argument list; a
  // temporary made inside the call itself lasts until that full expression ends.
  const std::string host = dir.File("host"), job = dir.File("job.gcode");
  const auto result = RunJexprint({"--host-dir", host.c_str(), "print", "--simulate", "Tamber M9", job.c_str()});
  EXPECT_EQ(result.code, kExitUsage);
  EXPECT_NE(result.err.find("'Tamber M9' is neither a model family (plain, duo, encoding"), std::string::npos)
      << result.err;
  // The job file is checked before anything else.
  const auto missing = RunJexprint({"--host-dir", host.c_str(), "print", "--simulate", "plain",
                                    dir.File("none.gcode").c_str()});
  // "plain" is a family the fixture catalogue has, so the missing file is all that is wrong with
  // this command line.
  EXPECT_EQ(missing.code, kExitJobFile);
}

#if !defined(_WIN32)  // setup is for the directory device tree
// A port name can go to one device only, so setup with --port-name and no --tty is a usage error,
// and the message has to name the option that picks the device.
TEST(jexprint_cli, setup_port_name_needs_one_device) {
  jex::test::TempDir dir;
  jex::test::WriteTextFile(dir.File("host/MS3DPrint/SupportDevices.xml"), kFixtureCatalogue);
  const std::string host = dir.File("host"), tree = dir.File("tree");
  const auto result = RunJexprint({"--host-dir", host.c_str(), "--device-tree", tree.c_str(), "setup", "--sys-root",
                           dir.File("sys").c_str(), "--port-name", "JEX1"});
  EXPECT_EQ(result.code, kExitUsage);
  EXPECT_NE(result.err.find("--tty"), std::string::npos);
}
#endif

}  // namespace
}  // namespace jexprint::test
