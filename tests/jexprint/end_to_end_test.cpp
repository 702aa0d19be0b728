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
#include "hresult_text.h"
#include "process_run.h"
#include "sim_printer.h"
#include "support/slicer_figures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

// Runs the program without a SimPrinter: with --simulate, or as demo, it starts the virtual
// printer itself and includes that printer's verdict in its output. `env` carries extra variables,
// such as a TMPDIR whose contents can be checked afterwards.
Ran Simulate(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
  Launch launch;
  launch.args = std::move(args);
  launch.env = env;
  return RunToEnd(launch);
}

// `print --simulate`: any job on the virtual printer, with the catalogue and
// templates the build puts beside the program, and the printer's verdict.
struct SimulateCase {
  const char* family;
  const char* format;  // the job format the virtual printer received
};
// GoogleTest finds this function by the argument's type. Without it a failure would show the
// parameter as raw bytes.
void PrintTo(const SimulateCase& c, std::ostream* os) { *os << c.family; }

class jexprint_simulate : public ::testing::TestWithParam<SimulateCase> {};

TEST_P(jexprint_simulate, prints_the_job_and_the_virtual_printer_finds_it_intact) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  // The run gets a temporary directory of its own, so that whatever is found there afterwards was
  // left by this run.
  jex::test::TempDir tmp;
  const std::string job = JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode";
  // The contents are kept from before the run, to prove below that the user's file was not
  // touched.
  const std::string before = jex::test::ReadTextFile(job);
  const auto run = Simulate({"print", "--simulate", GetParam().family, job, "--simulator", JEXPRINT_SIMULATOR},
                            {{"TMPDIR", tmp.path()}});
  EXPECT_EQ(run.code, kExitOk) << run.text;
  EXPECT_NE(run.text.find("(" + std::string(GetParam().family) + ") on /dev/"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("The job is printed."), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("\"verdict\":\"ok\""), std::string::npos) << run.text;
  // The verdict alone would not show which path the job took; the format does, as "3w" for the
  // encoding family and "plain" for plus.
  EXPECT_NE(run.text.find("\"format\":\"" + std::string(GetParam().format) + "\""), std::string::npos) << run.text;
  EXPECT_EQ(jex::test::ReadTextFile(job), before);
  // While the printer works: the state with the time it has been working.
  EXPECT_NE(run.text.find("Printer: Printing (0:0"), std::string::npos) << run.text;
  // The private copy of the job and other temporary files must be gone once the program has ended.
  EXPECT_TRUE(LeftBehind(tmp.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(families, jexprint_simulate,
                         ::testing::Values(SimulateCase{"encoding", "3w"}, SimulateCase{"plus", "plain"}),
                         [](const auto& param) { return std::string(param.param.family); });

// Jobs of real slicers print on the virtual printer of a plain and of an
// encrypting model; the header's figures and the turned moves are checked
// through the exports (tests/e2e/real_jobs_test.cpp).
struct RealSampleCase {
  // The name comes from a list read at run time, so the case owns its string; the family can stay
  // a pointer because it refers to a literal.
  std::string sample;
  const char* family;
};
void PrintTo(const RealSampleCase& c, std::ostream* os) { *os << c.sample << " on " << c.family; }

class jexprint_real_jobs : public ::testing::TestWithParam<RealSampleCase> {};

TEST_P(jexprint_real_jobs, print_on_the_virtual_printer_and_arrive_intact) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  const std::string job = jex::test::RealSampleJobPath(GetParam().sample);
  std::vector<std::string> args = {"print", "--simulate", GetParam().family, job, "--simulator", JEXPRINT_SIMULATOR};
  // Cura's stock Creality start codes (Ender-3, Ender-5) draw their prime
  // lines up to Y 200, beyond these printers' beds: the pre-flight check
  // refuses the job (preflight_test.cpp), and --force sends it all the same.
  const std::string& sample = GetParam().sample;
  if (sample == "cura-ring-absolute.gcode" || sample == "cura-nut-limits.gcode" || sample == "cura-ring-volumetric.gcode")
    args.push_back("--force");
  const auto run = Simulate(args);
  EXPECT_EQ(run.code, kExitOk) << run.text;
  EXPECT_NE(run.text.find("The job is printed."), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("\"verdict\":\"ok\""), std::string::npos) << run.text;
  // With the printer's merged configuration only the slicer's first comment
  // lines fall before the line the library starts turning at.
  EXPECT_NE(run.text.find("The library leaves lines 1 to "), std::string::npos) << run.text;
  EXPECT_EQ(run.text.find("before line"), std::string::npos) << run.text;
  // The library turns the rest right, the relative moves of Cura's end code
  // included: nothing to warn about.
  EXPECT_EQ(run.text.find("warning"), std::string::npos) << run.text;
}

// Cura's stock end code moves the head in relative positioning ("G91", "G1 X5
// Y5 Z3", "G90"); the library turns those moves as distances, so --strict
// takes the job.
TEST(jexprint_end_to_end, relative_moves_after_the_turned_part_begins_pass_strict) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  const std::string job = jex::test::RealSampleJobPath("cura-ring-absolute.gcode");
  ASSERT_NE(jex::test::ReadTextFile(job).find("\nG91 "), std::string::npos) << "the sample no longer has G91";
  // --force: its start code reaches Y 200, beyond the bed (preflight_test.cpp).
  const auto run =
      Simulate({"print", "--simulate", "plain", job, "--strict", "--force", "--simulator", JEXPRINT_SIMULATOR});
  EXPECT_EQ(run.code, kExitOk) << run.text;
  EXPECT_EQ(run.text.find("refused"), std::string::npos) << run.text;
  EXPECT_EQ(run.text.find("relative positioning"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("The job is printed."), std::string::npos) << run.text;
}

// Pairs each sample with both families, so two samples give four cases.
std::vector<RealSampleCase> RealSampleCases() {
  std::vector<RealSampleCase> cases;
  for (const std::string& sample : jex::test::RealSampleJobs())
    for (const char* family : {"plain", "encoding"}) cases.push_back({sample, family});
  return cases;
}

// Test names may hold letters, digits and underscores, so the extension is cut at the last dot and
// other characters are replaced: "cura-ring-absolute.gcode" on plain becomes
// "cura_ring_absolute_plain". Names must also be unique, so two samples that differ only in
// punctuation or extension would clash.
INSTANTIATE_TEST_SUITE_P(samples, jexprint_real_jobs, ::testing::ValuesIn(RealSampleCases()), [](const auto& param) {
  std::string name = param.param.sample.substr(0, param.param.sample.rfind('.')) + "_" + param.param.family;
  // The cast is needed because isalnum is undefined for negative values, which a byte above 127
  // can have where char is signed.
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
    // --force: the job reaches Y 200, beyond the bed (preflight_test.cpp).
    const auto run = Jexprint(printer, {"print", job, "--port", "JEXSIM", "--force", "--timeout", "60"});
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
    const auto run = Jexprint(printer, {"print", job, "--port", "JEXSIM", "--strict", "--timeout", "60"});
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
    const auto run = Jexprint(printer, {"print", printer.dir.File("nothing.gcode"), "--port", "JEXSIM", "--timeout", "60"});
    EXPECT_EQ(run.code, kExitOk) << run.text;
    EXPECT_NE(run.text.find("warning: the job has no move in X or Y at all"), std::string::npos) << run.text;
  }
}

TEST(jexprint_end_to_end, demo_prints_the_sample_job) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  const auto run = Simulate({"demo", "--data", JEX_SOURCE_DIR "/data", "--simulator", JEXPRINT_SIMULATOR});
  EXPECT_EQ(run.code, 0) << run.text;
  // The upload's progress is shown even though the output goes to the test and not to a terminal.
  EXPECT_NE(run.text.find("Upload ["), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("The job is printed."), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("\"verdict\":\"ok\""), std::string::npos) << run.text;
}

TEST(jexprint_end_to_end, demo_finds_the_sample_data_beside_the_program) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  jex::test::TempDir elsewhere;  // not the source tree: nothing to find by accident
  Launch launch;
  // A shell changes the working directory before the program starts. The exec puts the program in
  // the shell's place, so the exit code is the program's own, and the single quotes keep paths
  // with blanks in one piece.
  launch.program = "/bin/sh";
  launch.args = {"-c", "cd '" + elsewhere.path() + "' && exec '" JEXPRINT_PROGRAM "' demo --model plain"};
  const auto run = RunToEnd(launch);
  EXPECT_EQ(run.code, 0) << run.text;
  // Neither --data nor --simulator is given, so the job must come from the jobs folder beside the
  // program, and the virtual printer must be found without help as well.
  EXPECT_NE(run.text.find("Job: " + fs::path(JEXPRINT_PROGRAM).parent_path().string() + "/jobs/"),
            std::string::npos)
      << run.text;
  EXPECT_NE(run.text.find("\"verdict\":\"ok\""), std::string::npos) << run.text;
}

TEST(jexprint_end_to_end, print_status_capabilities_and_cancel_on_a_free_printer) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  SimPrinter printer;
  ASSERT_TRUE(printer.Start("Tamber M2 Duo", {"--cartridge1", "A1K", "--cartridge2", "P1G"}, false));
  const auto status = Jexprint(printer, {"status", "--port", "JEXSIM"});
  EXPECT_EQ(status.code, kExitOk) << status.text;
  EXPECT_NE(status.text.find("is ready"), std::string::npos);
  const auto capabilities = Jexprint(printer, {"capabilities", "--port", "JEXSIM"});
  EXPECT_EQ(capabilities.code, kExitOk) << capabilities.text;
  // The printer reports both cartridges in one reply; both slots are shown.
  EXPECT_NE(capabilities.text.find("Material1: Primary Extruder: JEX ABS  type #psk3d:ABS  colour #000000\n"),
            std::string::npos)
      << capabilities.text;
  EXPECT_NE(capabilities.text.find("Material2: Second Extruder: JEX PLA  type #psk3d:PLA  colour #00FF0080\n"),
            std::string::npos)
      << capabilities.text;
  EXPECT_EQ(capabilities.text.find("no cartridge for extruder 2"), std::string::npos) << capabilities.text;
  EXPECT_NE(capabilities.text.find("output area width: 150 mm\n"), std::string::npos) << capabilities.text;
  const auto xml = Jexprint(printer, {"capabilities", "--xml", "--port", "JEXSIM"});
  EXPECT_NE(xml.text.find("<psk:DisplayName>Primary Extruder: JEX ABS</psk:DisplayName>"), std::string::npos)
      << xml.text;
  EXPECT_NE(xml.text.find("<psk:DisplayName>Second Extruder: JEX PLA</psk:DisplayName>"), std::string::npos)
      << xml.text;
  const std::string job = JEX_SOURCE_DIR "/data/jobs/two-colour-tower.gcode";
  const std::string before = jex::test::ReadTextFile(job);
  // --force: the ABS cartridge in extruder 1 is meant for a 90 C bed, the job
  // heats it to 60 C, which the pre-flight check refuses.
  const auto print = Jexprint(printer, {"print", job, "--port", "JEXSIM", "--force", "--timeout", "60"});
  EXPECT_EQ(print.code, kExitOk) << print.text;
  EXPECT_EQ(jex::test::ReadTextFile(job), before);  // the user's file is never rewritten
  // The cancel reaches the printer: the context's own port is given back first.
  const auto cancel = Jexprint(printer, {"cancel", "--port", "JEXSIM"});
  EXPECT_EQ(cancel.code, kExitOk) << cancel.text;
  EXPECT_NE(cancel.text.find("Cancel sent to the printer on port JEXSIM"), std::string::npos) << cancel.text;
  const std::string summary = printer.Finish();
  EXPECT_NE(summary.find("\"verdict\":\"ok\""), std::string::npos);
  EXPECT_NE(summary.find("\"cancels\":1"), std::string::npos) << summary;
  EXPECT_TRUE(LeftBehind(printer.tmp()).empty());
}

TEST(jexprint_end_to_end, output_area_width_in_millimetres_and_temperatures_while_printing) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  struct Case {
    const char* model;
    bool key;
    const char* width;         // the capabilities line
    const char* temperatures;  // in the printer's state lines; empty: none
  };
  const Case cases[] = {
      {"Jet One", true, "output area width: 150 mm (150000 micrometres in the configuration)", ""},
      {"Tamber M1", false, "output area width: 140 mm\n", ""},
      {"Jet Pro", true, "output area width: 200 mm (200000 micrometres in the configuration)",
       "extruder 205 C, bed 60 C"},
  };
  for (const auto& c : cases) {
    SimPrinter printer;
    // A PLA cartridge suits the sample job's 210 C and its 60 C bed.
    ASSERT_TRUE(printer.Start(c.model, {"--nozzle", "205", "--bed", "60", "--cartridge1", "P1K"}, c.key)) << c.model;
    const auto capabilities = Jexprint(printer, {"capabilities", "--port", "JEXSIM"});
    EXPECT_NE(capabilities.text.find(c.width), std::string::npos) << c.model << "\n" << capabilities.text;
    const auto print = Jexprint(printer, {"print", JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode", "--port",
                                          "JEXSIM", "--timeout", "60"});
    EXPECT_EQ(print.code, kExitOk) << c.model << "\n" << print.text;
    const auto line = print.text.find("Printer: Printing (");
    ASSERT_NE(line, std::string::npos) << print.text;
    const std::string state = print.text.substr(line, print.text.find('\n', line) - line);
    if (*c.temperatures)
      EXPECT_NE(state.find(c.temperatures), std::string::npos) << c.model << ": " << state;
    else
      EXPECT_EQ(state.find(" C"), std::string::npos) << c.model << ": " << state;
  }
}

TEST(jexprint_end_to_end, a_timeout_that_runs_out_has_its_own_exit_code) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  SimPrinter printer;
  // The printer reports "Printing" for good after the upload.
  ASSERT_TRUE(printer.Start("Tamber M1", {"--after-upload", "2"}, false));
  // Two seconds keep the test short; the message must repeat this limit and name the last state
  // the printer reported.
  const auto run = Jexprint(printer, {"print", JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode", "--port",
                                      "JEXSIM", "--timeout", "2"});
  EXPECT_EQ(run.code, kExitTimeout) << run.text;
  EXPECT_NE(run.text.find("no final state from the printer within 2 s (last: Printing)"), std::string::npos)
      << run.text;
  // Giving up on the printer must still remove the private copy.
  EXPECT_TRUE(LeftBehind(printer.tmp()).empty());
}

TEST(jexprint_end_to_end, job_files_of_any_name_are_printed_from_a_plain_private_copy) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  jex::test::TempDir dir;
  const std::string job = jex::test::ReadTextFile(JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode");
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";  // 80 bytes: a cut at 64 would split a character
  // The bytes FF and FE occur in no valid UTF-8 text, so the first name cannot be decoded. The
  // hyphen after them also ends the hex escape, which would go on through further hex digits. The
  // second name is valid but long.
  for (const std::string& name : {std::string("\xFF\xFE-not-utf8.gcode"), accents + ".gcode"}) {
    const std::string path = dir.File(name);
    jex::test::WriteTextFile(path, job);
    const auto run = Simulate({"print", "--simulate", "encoding", path, "--simulator", JEXPRINT_SIMULATOR},
                              {{"TMPDIR", dir.File("tmp")}});
    EXPECT_EQ(run.code, kExitOk) << run.text;
    EXPECT_NE(run.text.find("\"verdict\":\"ok\""), std::string::npos) << run.text;
    // The contents must be unchanged under these names too, since the program works on its copy.
    EXPECT_EQ(jex::test::ReadTextFile(path), job);
  }
}

TEST(jexprint_end_to_end, failures_a_person_can_act_on) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  const std::string job = JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode";
  {
    SimPrinter busy;
    // The printer reports itself at work from the start, so the run must stop before it sends
    // anything.
    ASSERT_TRUE(busy.Start("Tamber M1", {"--state", "2"}, false));
    const auto run = Jexprint(busy, {"print", job, "--port", "JEXSIM"});
    EXPECT_EQ(run.code, kExitBusy) << run.text;
    EXPECT_NE(run.text.find("busy"), std::string::npos);
    // A run that fails removes its private copy too.
    EXPECT_TRUE(LeftBehind(busy.tmp()).empty());
  }
  {
    SimPrinter taken;
    ASSERT_TRUE(taken.Start("Tamber M1", {}, false));
    // The test plays the other program by holding the device itself. O_NOCTTY keeps the terminal
    // from becoming the test's controlling terminal.
    const int fd = open(taken.device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // An flock lock belongs to this opening of the device, so another process that opens it and
    // asks for the lock is turned away. LOCK_NB makes the test fail at once if the lock is already
    // held, where it would otherwise wait.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto run = Jexprint(taken, {"status", "--port", "JEXSIM"});
    EXPECT_EQ(run.code, kExitBusy) << run.text;
    EXPECT_NE(run.text.find("in use by another program"), std::string::npos);
    // Closing the descriptor gives up the lock, so it has to stay open until the run has ended.
    close(fd);
  }
  {
    SimPrinter noKey;
    // This model needs a job key and Start sets up none; the message must name the setting, and
    // the printer must have received no job.
    ASSERT_TRUE(noKey.Start("Jet One", {}, false));
    const auto run = Jexprint(noKey, {"print", job, "--port", "JEXSIM"});
    EXPECT_EQ(run.code, kExitNotSent) << run.text;
    EXPECT_NE(run.text.find("jex3djobkey"), std::string::npos);
    EXPECT_NE(noKey.Finish().find("\"verdict\":\"none\""), std::string::npos);
  }
  {
    // The printer is gone (unplugged): its registered device no longer exists.
    SimPrinter gone;
    // The printer gets a device path inside its own directory, which can be checked for after the
    // printer has ended.
    ASSERT_TRUE(gone.Start("Tamber M1", {"--link", gone.dir.File("ttyJEXGONE")}, false));
    gone.Finish();
    // If the path were still there, the run below would test something other than an unplugged
    // printer.
    ASSERT_FALSE(fs::exists(gone.device));
    const auto run = Jexprint(gone, {"status", "--port", "JEXSIM"});
    // A device that is taken, missing or closed to the user gives the same exit code; the sentence
    // is what tells the three apart.
    EXPECT_EQ(run.code, kExitBusy) << run.text;
    EXPECT_NE(run.text.find("its serial device " + gone.device + " is not there"), std::string::npos) << run.text;
  }
  if (geteuid() != 0) {  // root may open any device
    SimPrinter locked;
    ASSERT_TRUE(locked.Start("Tamber M1", {}, false));
    // Mode 0 takes the rights from the owner as well, so the test's own user is refused.
    ASSERT_EQ(chmod(locked.device.c_str(), 0), 0);
    const auto run = Jexprint(locked, {"status", "--port", "JEXSIM"});
    EXPECT_EQ(run.code, kExitBusy) << run.text;
    EXPECT_NE(run.text.find("you may not read and write its serial device"), std::string::npos) << run.text;
  }
  {
    SimPrinter other;
    ASSERT_TRUE(other.Start("Tamber M1", {}, false));
    // The printer is ready on JEXSIM, so the failure is due to the port's name alone.
    const auto run = Jexprint(other, {"status", "--port", "NOSUCHPORT"});
    EXPECT_EQ(run.code, kExitNoPrinter) << run.text;
    EXPECT_NE(run.text.find("no printer is registered for that port"), std::string::npos);
  }
}

// What is wrong with a job key is said, and where the Linux setting lives.
TEST(jexprint_end_to_end, a_job_key_that_is_wrong_is_named_with_its_fault_and_file) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  struct Case {
    // Every value starts with "0123456789abcdef", the part searched for at the end to prove that
    // the key does not appear in the output. It is no longer than that because the third value
    // breaks off after the f.
    const char* value;
    const char* says;
  };
  // Ten digits and the letters a to u make 31 characters, one too few. With v added they make 32,
  // so the line end that follows is character 33. In the third value it comes after 16 characters,
  // at 17. The second and third have the wrong length too, but the line end is what gets reported.
  // The last has the right length, with a tab as character 32.
  const Case cases[] = {
      {"0123456789abcdefghijklmnopqrstu", "is 31 characters long; it must be exactly 32"},
      {"0123456789abcdefghijklmnopqrstuv\r\n", "holds a line end (character 33)"},
      {"0123456789abcdef\nghijklmnopqrstuv", "holds a line end (character 17)"},
      {"0123456789abcdefghijklmnopqrstu\t", "not printable ASCII (character 32)"},
  };
  for (const auto& c : cases) {
    SimPrinter printer;
    ASSERT_TRUE(printer.Start("Jet One", {}, false));
    // The path lies in the printer's own device tree, so the file is written after Start and
    // before the run that reads it.
    const std::string file = printer.tree() + "/SYSTEM/CurrentControlSet/Control/Print/jex3djobkey";
    jex::test::WriteTextFile(file, c.value);
    const auto run = Jexprint(printer, {"print", JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode", "--port",
                                        "JEXSIM"});
    EXPECT_EQ(run.code, kExitNotSent) << run.text;
    EXPECT_NE(run.text.find("the job key file " + file), std::string::npos) << run.text;
    EXPECT_NE(run.text.find(c.says), std::string::npos) << run.text;
    // On this platform the setting is a file, so the message must not send the user to the
    // registry path with its backslashes.
    EXPECT_EQ(run.text.find("CurrentControlSet\\Control\\Print"), std::string::npos) << run.text;
    // The key itself is never shown.
    EXPECT_EQ(run.text.find("0123456789abcdef"), std::string::npos) << run.text;
  }
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
