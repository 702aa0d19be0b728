// What jexprint shows: the progress bar on terminals of different widths and
// none on a pipe, --version, --quiet, --json for scripts, the man page and
// the bash completion made from the same options, and an installed copy
// that finds its library and data by itself.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "hresult_text.h"
#include "process_run.h"
#include "sim_printer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

// What a terminal shows of each redraw: the pieces between carriage returns
// and line ends, the terminal's own echo aside.
std::vector<std::string> Drawn(const std::string& text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char ch : text) {
    if (ch == '\r' || ch == '\n') {
      // A "\r\n" pair leaves nothing between its two characters, so empty pieces are dropped:
      // "\rab\rabc\r\nx" gives "ab", "abc" and "x".
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(ch);
    }
  }
  // Text without a line end still counts, which matters when the caller cuts the output in the
  // middle of a redraw.
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

TEST(jexprint_output, the_bar_fits_the_terminal_follows_a_resize_and_clears_its_line) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  SimPrinter printer;
  ASSERT_TRUE(printer.Start("Tamber Plus", {"--delay", "20"}, false));
  // The job is 600 KiB so that the upload lasts long enough for the resize to fall in the middle
  // of it.
  const std::string job = WriteJobOfSize(printer.dir, "job.gcode", 600 * 1024);
  Launch launch;
  launch.args = {"print", job, "--port", "JEXSIM", "--timeout", "60"};
  launch.env = printer.vars;
  launch.terminal = true;
  launch.columns = 60;
  Running run;
  ASSERT_TRUE(run.Start(launch));
  ASSERT_TRUE(run.WaitFor("Upload [", 30000)) << run.text();
  // The same wait a second time: the check further down wants at least two bars drawn before the
  // resize.
  ASSERT_TRUE(run.WaitFor("Upload [", 30000)) << run.text();
  // This length splits the output into the part drawn at 60 columns and the part after it, so it
  // has to be taken before the resize is sent.
  const std::size_t beforeResize = run.text().size();
  run.Resize(40);
  EXPECT_EQ(run.Finish(60000), kExitOk) << run.text();

  const std::string& text = run.text();
  const std::size_t barsEnd = text.find("Job sent in");
  ASSERT_NE(barsEnd, std::string::npos) << text;
  // At 60 columns every redraw stays on its line: it takes at most 59.
  int bars = 0;
  for (const auto& piece : Drawn(text.substr(0, beforeResize))) {
    if (piece.find("Upload") == std::string::npos) continue;
    EXPECT_LE(piece.size(), 59u) << piece;
    ++bars;
  }
  EXPECT_GE(bars, 2);
  // After the resize the last redraws take at most 39; the final one shows
  // the whole job and nothing of a longer line before it ("left").
  const auto after = Drawn(text.substr(beforeResize, barsEnd - beforeResize));
  // Only the last bar is held to the new width, since output just behind the split may still have
  // been drawn for 60 columns.
  std::string last;
  for (const auto& piece : after)
    if (piece.find("Upload") != std::string::npos) last = piece;
  ASSERT_FALSE(last.empty()) << text;
  EXPECT_LE(last.size(), 39u) << last;
  EXPECT_NE(last.find("100%"), std::string::npos) << last;
  EXPECT_EQ(last.find("left"), std::string::npos) << last;
  // The line was ended before the next message.
  EXPECT_NE(text.find("\r\nJob sent in"), std::string::npos);
}

TEST(jexprint_output, no_bar_on_a_pipe_a_line_per_quarter_instead) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  SimPrinter printer;
  ASSERT_TRUE(printer.Start("Tamber M1", {}, false));
  const std::string job = WriteJobOfSize(printer.dir, "job.gcode", 200 * 1024);
  Launch launch;
  launch.args = {"print", job, "--port", "JEXSIM", "--timeout", "60"};
  launch.env = printer.vars;
  // The launch asks for no terminal, so the program writes to a pipe and must not use carriage
  // returns at all.
  const auto ran = RunToEnd(launch);
  EXPECT_EQ(ran.code, kExitOk) << ran.text;
  EXPECT_EQ(ran.text.find('\r'), std::string::npos);
  int lines = 0;
  std::istringstream in(ran.text);
  // rfind with position 0 matches only at the start of the line, and each match adds 1 to the
  // count.
  for (std::string line; std::getline(in, line);) lines += line.rfind("Upload [", 0) == 0;
  EXPECT_GE(lines, 1);
  // Quarters allow at most five lines, for 0, 25, 50, 75 and 100 percent. Fewer are accepted, as
  // one step of the upload may pass several quarters.
  EXPECT_LE(lines, 5);
  EXPECT_NE(ran.text.find("100%"), std::string::npos);
}

TEST(jexprint_output, version_and_quiet) {
  Launch version;
  version.args = {"--version"};
  // This part runs before the Ready check, so the version is tested even where the simulator
  // cannot run.
  const auto ran = RunToEnd(version);
  EXPECT_EQ(ran.code, kExitOk);
  // regex_match has to cover the whole output, line break included: "jexprint 1.2.3\n" passes,
  // while "jexprint 1.2\n" or any extra line fails.
  EXPECT_TRUE(std::regex_match(ran.text, std::regex("jexprint [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << ran.text;

  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  jex::test::TempDir dir;
  Launch quiet;
  quiet.args = {"--quiet", "print", "--simulate", "plain", JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode"};
  quiet.env = {{"TMPDIR", dir.path()}};
  const auto silent = RunToEnd(quiet);
  EXPECT_EQ(silent.code, kExitOk);
  EXPECT_EQ(silent.text, "");
  // Errors still show.
  quiet.args = {"--quiet", "print", dir.File("none.gcode"), "--port", "X"};
  const auto failed = RunToEnd(quiet);
  EXPECT_EQ(failed.code, kExitJobFile);
  EXPECT_NE(failed.text.find("there is no such file"), std::string::npos);
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Anything that does not begin with a brace is passed over, such as plain messages in the
    // captured text. A line that begins with one but is malformed makes parse throw and fails the
    // test.
    if (line.empty() || line[0] != '{') continue;
    objects.push_back(nlohmann::json::parse(line));
  }
  return objects;
}

TEST(jexprint_output, json_is_one_object_per_event_or_answer) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  SimPrinter printer;
  // A flexible cartridge (235 C, a 70 C bed) suits the sample job's 210 C and
  // 60 C bed, so the pre-flight check takes it.
  ASSERT_TRUE(printer.Start("Tamber M1", {"--cartridge1", "F1K"}, false));
  const auto run = [&](std::vector<std::string> args) {
    Launch launch;
    launch.args = {"--json"};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.env = printer.vars;
    Running running;
    Ran ran;
    EXPECT_TRUE(running.Start(launch));
    ran.code = running.Finish(60000);
    ran.text = running.text();
    return ran;
  };

  // Every line of standard output is an object with an event; stderr holds
  // nothing here, so the whole output is the JSON lines.
  const auto printed = run({"print", JEX_SOURCE_DIR "/data/jobs/calibration-square.gcode", "--port", "JEXSIM"});
  ASSERT_EQ(printed.code, kExitOk) << printed.text;
  std::vector<std::string> events;
  int lastPercent = -1;
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::istringstream in(printed.text);
         for (std::string l; std::getline(in, l);) lines.push_back(l);
         return lines;
       }()) {
    nlohmann::json object;
    ASSERT_NO_THROW(object = nlohmann::json::parse(line)) << line;
    ASSERT_TRUE(object.contains("event")) << line;
    events.push_back(object["event"]);
    if (object["event"] == "upload") lastPercent = object["percent"];
    if (object["event"] == "material") {
      EXPECT_EQ(object["materials"][0]["name"], "Primary Extruder: JEX Flexible");
    }
  }
  EXPECT_EQ(lastPercent, 100);
  for (const char* event : {"printer", "material", "preflight", "upload", "sent", "status", "exit"})
    EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << event << "\n" << printed.text;
  const auto objects = JsonLines(printed.text);
  EXPECT_EQ(objects.back()["event"], "exit");
  EXPECT_EQ(objects.back()["code"], 0);

  const auto capabilities = JsonLines(run({"capabilities", "--port", "JEXSIM"}).text);
  ASSERT_EQ(capabilities.size(), 2u);
  EXPECT_EQ(capabilities[0]["event"], "capabilities");
  EXPECT_EQ(capabilities[0]["outputAreaWidth"]["millimetres"], 140);
  EXPECT_EQ(capabilities[0]["materials"][0]["color"], "#000000");

  // The status answer as the library gave it, and its fields.
  const auto status = JsonLines(run({"status", "--port", "JEXSIM"}).text);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0]["event"], "status");
  EXPECT_EQ(status[0]["ready"], true);
  EXPECT_EQ(status[0]["answer"], "Error - Buffering");
  EXPECT_EQ(status[0]["answerFields"], nlohmann::json({{"Status", "Error - Buffering"}}));
  // The print's status events carry the fields too: the last is the
  // completion object itself.
  nlohmann::json lastStatus;
  for (const auto& object : objects)
    if (object["event"] == "status") lastStatus = object;
  EXPECT_EQ(lastStatus["answerFields"], nlohmann::json({{"Status", "Completed"}})) << lastStatus;

  const auto list = JsonLines(run({"list", "--sys-root", printer.dir.File("nosys")}).text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["printers"][0]["port"], "JEXSIM");

  // A failure: the closing object carries the code, its meaning and the message.
  const auto failed = run({"status", "--port", "NOSUCHPORT"});
  const auto closing = JsonLines(failed.text).back();
  EXPECT_EQ(closing["code"], kExitNoPrinter);
  EXPECT_EQ(closing["meaning"], ExitCodeMeaning(kExitNoPrinter));
  EXPECT_NE(closing["error"].get<std::string>().find("cannot open the printer on port 'NOSUCHPORT'"),
            std::string::npos);
}

// The options each command's --help lists.
std::set<std::string> HelpOptions(const std::string& command) {
  Launch launch;
  // An empty command asks for the help of the program itself, which lists the global options.
  launch.args = command.empty() ? std::vector<std::string>{"--help"} : std::vector<std::string>{command, "--help"};
  const auto ran = RunToEnd(launch);
  std::set<std::string> options;
  // The second group is the option name. The character before it must be a space or comma, so
  // dashes inside a word do not start a match.
  const std::regex option("(^|[ ,])(--[a-z][a-z-]*)");
  for (std::sregex_iterator it(ran.text.begin(), ran.text.end(), option), end; it != end; ++it) {
    // Only the option column, not options named inside a description.
    const auto lineStart = ran.text.rfind('\n', it->position(2));
    // On the first line rfind finds no line break and returns npos. Adding 1 wraps it to 0, so the
    // piece still begins at the start of the text.
    const std::string before = ran.text.substr(lineStart + 1, it->position(2) - lineStart - 1);
    // In "  -h,--help" only "  -h," stands before the option, so it is taken. In "  --port TEXT
    // like --tty" the text before --tty holds other letters, so that one is left out.
    if (before.find_first_not_of(" -h,") == std::string::npos) options.insert((*it)[2]);
  }
  return options;
}

// What the completion offers for the words typed so far (the last one is
// being completed).
std::set<std::string> Complete(const std::vector<std::string>& words) {
  std::string array;
  // The quotes keep an empty word as an array element of its own, which is how completion after a
  // space is asked for. A word must not contain a single quote itself.
  for (const auto& word : words) array += " '" + word + "'";
  Launch launch;
  launch.program = "/bin/bash";
  // Sets by hand the variables that bash fills on a Tab key, then calls the completion function.
  // COMP_CWORD is the index of the last word: for the program, "print" and "--" it is 2. At least
  // one word is required, since the size minus one would wrap.
  launch.args = {"-c", "source '" JEX_SOURCE_DIR "/tools/jexprint/completion/jexprint.bash'; COMP_WORDS=(" + array +
                           "); COMP_CWORD=" + std::to_string(words.size() - 1) +
                           "; _jexprint; printf '%s\\n' \"${COMPREPLY[@]}\""};
  std::set<std::string> offered;
  std::istringstream in(RunToEnd(launch).text);
  // With no offers printf still prints one blank line, so blank lines are not counted as offers.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) offered.insert(line);
  return offered;
}

TEST(jexprint_output, bash_completion_offers_what_the_help_lists) {
  std::set<std::string> commands;
  for (const char* command : {"list", "setup", "print", "status", "cancel", "queue", "capabilities", "demo", "serve"}) {
    commands.insert(command);
    std::set<std::string> help = HelpOptions(command);
    EXPECT_EQ(Complete({JEXPRINT_PROGRAM, command, "--"}), help) << command;
  }
  EXPECT_EQ(Complete({JEXPRINT_PROGRAM, ""}), commands);
  const std::set<std::string> global = HelpOptions("");
  EXPECT_EQ(Complete({JEXPRINT_PROGRAM, "--"}), global);
  EXPECT_EQ(Complete({JEXPRINT_PROGRAM, "print", "--simulate", "p"}),
            (std::set<std::string>{"plain", "plus", "professional"}));

  // Port names come from the tree the command line names.
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  SimPrinter printer;
  ASSERT_TRUE(printer.Start("Tamber M1", {}, false));
  EXPECT_EQ(Complete({JEXPRINT_PROGRAM, "--device-tree", printer.tree(), "--host-dir", JEX_SOURCE_DIR "/data",
                      "status", "--port", "J"}),
            std::set<std::string>{"JEXSIM"});
}

TEST(jexprint_output, the_man_page_is_made_from_the_help_of_every_command) {
  const std::string page = jex::test::ReadTextFile(JEX_BINARY_DIR "/share/man/man1/jexprint.1");
  if (page.empty()) GTEST_SKIP() << "no man page (help2man missing)";
  for (const char* command : {"list", "setup", "print", "status", "cancel", "capabilities", "demo", "serve"})
    EXPECT_NE(page.find(std::string("jexprint ") + command + ":"), std::string::npos) << command;
  for (const std::string& option : HelpOptions("setup")) {
    std::string escaped;  // roff writes a minus as \-
    for (char ch : option) escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
    EXPECT_NE(page.find(escaped), std::string::npos) << option;
  }
  // The exit codes, from the help's footer.
  EXPECT_NE(page.find("Exit codes"), std::string::npos);
  EXPECT_NE(page.find("ran out before"), std::string::npos);
  // What the help has no room for: the print server's key, spool and socket,
  // the environment, the files and examples.
  for (const char* section : {".SH \"PRINT SERVER\"", ".SH ENVIRONMENT", ".SH FILES", ".SH EXAMPLES"})
    EXPECT_NE(page.find(section), std::string::npos) << section;
  for (const char* text : {"JEX_API_KEY_FILE", "JEX_SPOOL_DIR", "/var/lib/jexserial/api\\-key",
                           "/var/lib/jexserial/spool", "/run/jexserial/serve.sock", "server.json"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
  // None of the option parser's own words.
  for (const char* parserWord : {"Excludes", "Needs:", "REQUIRED", "TEXT", "INT:", " in ["})
    EXPECT_EQ(page.find(parserWord), std::string::npos) << parserWord;
}

TEST(jexprint_output, an_installed_copy_finds_its_library_and_data) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  jex::test::TempDir prefix;
  Launch install;
  install.program = "/bin/sh";
  // The shell finds cmake through PATH, and exec hands its exit code straight back. The build
  // folder must be fully built, since installing copies from it.
  install.args = {"-c", "exec cmake --install '" JEX_BINARY_DIR "' --prefix '" + prefix.path() + "'"};
  const auto installed = RunToEnd(install);
  ASSERT_EQ(installed.code, 0) << installed.text;
  for (const char* file : {"bin/jexprint", "bin/jexsim", "share/jexserial/MS3DPrint/SupportDevices.xml",
                           "share/jexserial/configs/plain.xml", "share/jexserial/jobs/calibration-square.gcode",
                           "share/bash-completion/completions/jexprint"})
    EXPECT_TRUE(fs::exists(prefix.File(file))) << file;
  // The library is looked for by name in the whole prefix, because the library folder's name
  // differs between systems.
  bool library = false;
  for (auto it = fs::recursive_directory_iterator(prefix.path()); it != fs::recursive_directory_iterator(); ++it)
    library |= it->path().filename() == "libjexserial.so";
  EXPECT_TRUE(library);

  // Run from elsewhere, with nothing beside the program but jexsim.
  Launch demo;
  demo.program = "/bin/sh";
  // Starting in the root folder keeps relative paths from reaching the source or build folder by
  // chance.
  demo.args = {"-c", "cd / && exec '" + prefix.File("bin/jexprint") + "' demo --model plain"};
  demo.env = {{"TMPDIR", prefix.path()}};
  const auto ran = RunToEnd(demo);
  EXPECT_EQ(ran.code, kExitOk) << ran.text;
  // The job path must lie in the prefix. The source folder holds jobs too, so a successful run
  // alone would not show which copy was used.
  EXPECT_NE(ran.text.find("Job: " + prefix.File("share/jexserial/jobs/")), std::string::npos) << ran.text;
  EXPECT_NE(ran.text.find("\"verdict\":\"ok\""), std::string::npos) << ran.text;
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
