// The command line: one subcommand per task, --help on each.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <ostream>

#include "commands.h"
#include "help_formatter.h"
#include "hresult_text.h"
#include "host_system.h"
#include "output_mode.h"
#include "serve_options.h"
#include "settings_paths.h"
#include "version.h"

namespace jexprint {

namespace {

// Binds --port and --printer to fields of the caller's struct, which CLI11 fills only during the
// parse, so the struct has to outlive it. The --port option is handed back so that each command
// can set its own rule on it: print and cancel exclude it against their other targets,
// AddRequiredPrinterOptions makes it required, and status leaves it free.
CLI::Option* AddPrinterOptions(CLI::App& command, PrinterOptions& options) {
  auto* port = command.add_option("--port", options.port, "The printer's port name, as `jexprint list` shows it");
  // The help shows the value options.printer holds at this moment, so a default has to be in the
  // struct before this call.
  command.add_option("--printer", options.printer, "The printer name handed to the library (for its log)")
      ->capture_default_str();
  return port;
}

// For a command with no meaning without a port: a missing --port then fails in the parse, before
// any command code runs.
void AddRequiredPrinterOptions(CLI::App& command, PrinterOptions& options) {
  AddPrinterOptions(command, options)->required();
}

// Whether `arg` is a top-level option whose value is the next word, for
// telling an unknown command from an option's value.
bool TakesNextWord(const CLI::App& app, const std::string& arg) {
  // Only long options are recognised. With `--log=run.txt` the name compared below is
  // `log=run.txt`, which matches no option, so the following word is not taken for its value.
  if (arg.rfind("--", 0) != 0) return false;
  // Flags such as --json expect no items and so have a minimum of 0: the word after a flag stays a
  // candidate for the command name.
  for (const CLI::Option* option : app.get_options())
    if (option->get_items_expected_min() > 0 && option->check_lname(arg.substr(2))) return true;
  return false;
}

// The first word on the command line that is neither an option nor an
// option's value, when it names no command; empty otherwise.
std::string UnknownCommand(int argc, const char* const* argv, const CLI::App& app) {
  // Starts at 1 to pass over the program's own name. With `--log run.txt pirnt`, --log takes
  // run.txt with it and `pirnt` is the word that gets judged.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-", 0) == 0) {
      if (TakesNextWord(app, arg)) ++i;
      continue;
    }
    // The empty filter makes CLI11 return the declared subcommands; calling it without an argument
    // would return just those already parsed. A match ends the search with an empty answer, since
    // the mistake then lies in that command's own options and CLI11's message describes it better.
    for (const auto* command : app.get_subcommands({}))
      if (command->get_name() == arg) return {};
    return arg;
  }
  // Nothing but options on the line, as in `jexprint --json`: the caller then prints the parser's
  // own message.
  return {};
}

// "list, setup, ...": the commands in the order --help lists them.
std::string CommandNames(const CLI::App& app) {
  // The separator goes in front of each name except the first, so an app without commands gives an
  // empty string and no stray comma.
  std::string names;
  for (const auto* command : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + command->get_name();
  return names;
}

// Reads the raw words because a failed parse may not have filled CommonOptions yet. It matches the
// exact word anywhere on the line, also behind the command.
bool WantsJson(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--json") return true;
  return false;
}

}  // namespace

// Passes the options on through environment variables, so it has to run before anything that reads
// them, such as ResolveSettingsPaths in StatusOfAll. An option given on the command line replaces
// a variable that is already set, and a variable that is already set is kept in preference to a
// derived default.
void ApplyCommonOptions(const CommonOptions& options) {
  std::error_code ec;
  // The device tree comes first because the system folder below may be derived from it. The path
  // is made absolute against the current folder and then tidied as text, without following
  // symbolic links: `./a/../tree` given in /home/u becomes /home/u/tree.
  if (!options.deviceTree.empty())
    SetEnvVar("JEX_DEVICE_TREE", std::filesystem::absolute(options.deviceTree, ec).lexically_normal().string());
  // The order of choice is the option, then an existing JEX_SYSTEM_DIR, then the folder derived
  // from the tree. Nothing is derived when no tree is set or when the tree is the registry, which
  // has no folder around it.
  if (!options.systemDir.empty()) {
    SetEnvVar("JEX_SYSTEM_DIR", options.systemDir);
  } else if (!GetEnvVar("JEX_SYSTEM_DIR") && GetEnvVar("JEX_DEVICE_TREE") && !DeviceTreeIsRegistry()) {
    // A tree given without its system folder: the folder that holds it, as
    // setup stores the configuration paths.
    SetEnvVar("JEX_SYSTEM_DIR", SystemDirForTree(*GetEnvVar("JEX_DEVICE_TREE")));
  }
  // The same order as for the system folder: the option, then the variable, then the default.
  if (!options.hostDir.empty())
    SetEnvVar("JEX_HOST_DIR", options.hostDir);
  else if (!GetEnvVar("JEX_HOST_DIR"))
    SetEnvVar("JEX_HOST_DIR", DefaultHostDir());  // the installed data folder when nothing is beside the program
  // Without the option an inherited JEX_DEBUG_OUTPUT stays in force.
  if (!options.debugOutput.empty()) SetEnvVar("JEX_DEBUG_OUTPUT", options.debugOutput);
}

// Declares the commands, parses once, then runs the chosen one and returns its exit code. CLI11
// keeps references to the option structs declared below and writes to them during the parse, so
// they are locals of this function and live until the command has returned.
int RunCommandLine(int argc, const char* const* argv, Streams given) {
  CLI::App app{"jexprint: print G-code jobs on USB-serial 3D printers through the jexserial library"};
  // A fixed name keeps the usage text the same whatever path or link the program was started
  // through.
  app.name("jexprint");
  app.footer(ExitCodeHelp());
  // A line without a command fails in the parse, so the dispatch at the end can count on one being
  // set.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("jexprint ") + kJexprintVersion, "Show the version and exit");
  app.set_help_all_flag("--help-all", "Show the help of every command and exit");
  // Has to stand before the first add_subcommand: a subcommand takes over its parent's formatter
  // at the moment it is created.
  app.formatter(std::make_shared<HelpFormatter>());

  CommonOptions common;
  app.add_option("--library", common.library, "The jexserial library file (default: beside jexprint, or ../lib)");
  app.add_option("--device-tree", common.deviceTree,
                 "The device tree folder (sets JEX_DEVICE_TREE; the system folder is then the folder that holds it "
                 "unless --system-dir says otherwise)");
  app.add_option("--system-dir", common.systemDir, "The system folder for configuration paths (sets JEX_SYSTEM_DIR)");
  app.add_option("--host-dir", common.hostDir, "The folder holding MS3DPrint/SupportDevices.xml (sets JEX_HOST_DIR)");
  // Not the same option as setup's --log: before the command the word means this one, after
  // `setup` it means the one bound to SetupOptions.
  app.add_option("--log", common.debugOutput,
                 "Append the library's debug output to FILE for this run (sets JEX_DEBUG_OUTPUT); the library "
                 "writes it whenever it can read the printer's configuration, also with its log file off")
      ->type_name("FILE");
  auto* quiet = app.add_flag("--quiet", common.quiet, "Nothing on standard output: errors only, and the exit code");
  // In CLI11 an exclusion works in both directions, so the pair is refused in whichever order it
  // is written.
  app.add_flag("--json", common.json, "Standard output is one JSON object per event or answer, for scripts")
      ->excludes(quiet);

  ListOptions listOptions;
  auto* list = app.add_subcommand("list", "Show the catalogue's models, the registered printers and the "
                                          "matching USB serial devices plugged in now");
  list->add_option("--sys-root", listOptions.sysRoot, "The sysfs root to scan")->capture_default_str();
  list->add_flag("--port-names", listOptions.portNames, "Only the registered printers' port names, one a line");

  SetupOptions setupOptions;
  auto* setup = app.add_subcommand("setup", "Register plugged-in printers in the device tree so that they can "
                                            "print (writes only inside the device tree folder)");
  setup->add_option("--sys-root", setupOptions.sysRoot, "The sysfs root to scan")->capture_default_str();
  setup->add_option("--tty", setupOptions.tty, "Register only this serial device (e.g. ttyACM0)");
  setup->add_option("--port-name", setupOptions.portName, "The printer's port name (default: the device name)");
  setup->add_option("--template", setupOptions.templatePath,
                    "The configuration template (default: the model family's template in <host-dir>/configs)");
  setup->add_flag("--dry-run", setupOptions.dryRun, "List every folder and file setup would write, write nothing");
  setup->add_flag("--force", setupOptions.force,
                  "Replace a printer that is registered already, its configuration too (otherwise setup asks, and "
                  "keeps an edited configuration)");
  // FILE may be left out, so an empty logFile can mean a bare --log or no --log at all. The option
  // pointer is kept for that reason: its count, read in the dispatch below, tells the two apart.
  auto* setupLog = setup->add_option(
      "--log", setupOptions.logFile,
      "Switch the library's log on in the configuration: FILE, or without FILE /var/log/jexserial/<port>.log as "
      "root and ~/.local/state/jexserial/<port>.log ($XDG_STATE_HOME) otherwise");
  setupLog->expected(0, 1)->type_name("[FILE]");
  setup->add_flag("--verbose-log", setupOptions.verboseLog,
                  "With --log: also every packet's bytes (a log several times the job's size)");

  PrintOptions printOptions;
  auto* print = app.add_subcommand("print", "Print a G-code job: open the printer, send the job with a progress "
                                            "bar, follow the printer until the job ends (Ctrl-C cancels)");
  print->add_option("job", printOptions.job, "The G-code file (never changed: a private copy is printed)")
      ->required();
  // Not required here, because --pool or --simulate can take its place. The parser enforces at
  // most one of the three through the pairwise exclusions below; that at least one is there is
  // checked after the parse.
  auto* printPort = AddPrinterOptions(*print, printOptions.printer);
  auto* printPool = print->add_option("--pool", printOptions.pool,
                                      "Send the job to a pool of the print server: the first of its printers that "
                                      "is free and suits the job prints it, or it waits in the pool's queue");
  printPool->type_name("NAME");
  printPort->excludes(printPool);
  auto* simulate = print->add_option(
      "--simulate", printOptions.simulate,
      "Print on the virtual printer acting as MODEL (plain, duo, encoding, professional, plus, super, or a "
      "catalogue model's name), in a temporary device tree, and show its verdict on what it received");
  simulate->type_name("MODEL");
  // One of them: a real printer's port, a pool, or the virtual printer.
  printPort->excludes(simulate);
  printPool->excludes(simulate);
  // Refused by the parser without --simulate, so it is not silently ignored when printing on a
  // real printer.
  print->add_option("--simulator", printOptions.simulator, "With --simulate: the jexsim program (default: beside "
                                                           "jexprint)")
      ->needs(simulate);
  print->add_option("--timeout", printOptions.timeoutSeconds,
                    "Give up waiting for the printer's final state after this many seconds (0: wait; exit code 12)")
      ->capture_default_str();
  print->add_flag("--strict", printOptions.strict,
                  "Refuse a job with X/Y moves the library does not turn with the rest (before the line it starts "
                  "turning at)");
  print->add_flag("--force", printOptions.force,
                  "Print the job even when the pre-flight check refuses it (its material, temperatures, extruders "
                  "or size do not suit the printer); the refusals are still shown");
  print->add_flag("--keep-scratch", printOptions.keepScratch,
                  "Keep the private copy and the files made from it (with --simulate, the temporary folder and "
                  "a log of the run too)");

  PrinterOptions statusOptions;
  auto* status = app.add_subcommand(
      "status", "Ask whether the printer is free to take a job; without --port, every printer (and through the "
                "print server every pool) on one screen");
  // An empty port is a valid request here: RunStatus takes it as the sign to ask about every
  // printer.
  AddPrinterOptions(*status, statusOptions);

  CancelOptions cancelOptions;
  auto* cancel = app.add_subcommand(
      "cancel", "Tell the printer to cancel its job (--port), or cancel one job of the print server by its id: "
                "a running one is cancelled, a waiting one taken out of its queue (as lprm does)");
  auto* cancelJob =
      cancel->add_option("job", cancelOptions.jobId, "The job's id, as 'jexprint queue' shows it")->type_name("JOB-ID");
  auto* cancelPort = AddPrinterOptions(*cancel, cancelOptions.printer);
  // A job id and a port name different targets, so the parser refuses both together; having
  // neither is caught before RunCancel is called.
  cancelJob->excludes(cancelPort);

  QueueOptions queueOptions;
  auto* queue = app.add_subcommand(
      "queue", "List the print server's queues, as lpq does: each job's place, id, state, size and name, the "
               "running ones first");
  auto* queuePort = queue->add_option("--port", queueOptions.port, "Only this printer's queue");
  auto* queuePool = queue->add_option("--pool", queueOptions.pool, "Only this pool's queue")->type_name("NAME");
  queuePort->excludes(queuePool);
  // An empty group name keeps an option out of the help while it still parses.
  queue->add_flag("--pool-names", queueOptions.poolNames, "Only the print server's pool names, one a line")
      ->group("");

  CapabilitiesOptions capabilitiesOptions;
  auto* capabilities = app.add_subcommand(
      "capabilities", "Show the loaded cartridges, colours, temperatures and the output area (the device "
                      "capabilities)");
  AddRequiredPrinterOptions(*capabilities, capabilitiesOptions.printer);
  capabilities->add_flag("--xml", capabilitiesOptions.xml, "Print the merged capability text itself");

  DemoOptions demoOptions;
  auto* demo = app.add_subcommand("demo", "Print a sample job on the virtual printer (jexsim), end to end, in a "
                                          "temporary device tree");
  demo->add_option("--data", demoOptions.dataDir,
                   "The data folder (MS3DPrint/, configs/, jobs/; default: beside jexprint, or the installed "
                   "share/jexserial)");
  demo->add_option("--model", demoOptions.model, "The catalogue model the virtual printer acts as, or a family "
                                                      "(plain, duo, encoding, professional, plus, super)")
      ->capture_default_str();
  demo->add_option("--job", demoOptions.job, "The job to print (default: the sample job in <data>/jobs for the model)");
  demo->add_option("--simulator", demoOptions.simulator, "The jexsim program (default: beside jexprint)");
  demo->add_flag("--keep", demoOptions.keep, "Keep the temporary folder");

  ServeOptions serveOptions;
  auto* serve = AddServeCommand(app, serveOptions);

  for (auto* command : {print, status, cancel, queue, capabilities, demo, setup, serve})
    command->footer(ExitCodeHelp());

  // CLI11 reports help and version as exceptions derived from ParseError, so their handlers have
  // to come before the general one; otherwise `--help` would end as a usage error. They write to
  // the caller's stream directly, because no OutputMode exists yet.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Names the chosen subcommand's help when there is one.
    given.out << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    given.out << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion& version) {
    given.out << version.what() << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    // The JSON setting comes from the raw words, as the parse did not complete. Quiet can be false
    // here since this branch writes its messages to the error stream only.
    OutputMode mode(given, false, WantsJson(argc, argv));
    const Streams io = mode.streams();
    // `jexprint pirnt a.gcode` finds the word `pirnt` and lists the real commands; a known command
    // with a bad option gives an empty word and keeps the parser's message.
    if (const std::string word = UnknownCommand(argc, argv, app); !word.empty())
      io.err << "jexprint: unknown command '" << word << "' (the commands: " << CommandNames(app) << ")\n";
    else
      io.err << "jexprint: " << error.what() << "\n";
    io.err << "Run 'jexprint --help' for the commands.\n";
    return mode.Finish(kExitUsage);
  }

  // Built once the parse has succeeded, so from here on the parsed options count and not the raw
  // words.
  OutputMode mode(given, common.quiet, common.json);
  Streams io = mode.streams();
  // Questions only where someone sees them.
  if (common.quiet || common.json) io.in = nullptr;

  // A lambda, so that each early return inside still passes through mode.Finish below.
  auto run = [&]() -> int {
    // The star matters: the App object converts to true when its command was on the line, while
    // the bare pointer is non-null for every command.
    if (*list) return RunList(common, listOptions, io);
    if (*setup) {
      setupOptions.logRequested = setupLog->count() > 0;
      return RunSetup(common, setupOptions, io);
    }
    if (*print) {
      // Tests the values and not the options' presence, so `--port ""` counts as no port.
      if (printOptions.simulate.empty() && printOptions.printer.port.empty() && printOptions.pool.empty()) {
        io.err << "jexprint: print needs --port NAME (a registered printer), --pool NAME (a pool of the print "
                  "server) or --simulate MODEL\n"
               << "Run 'jexprint print --help' for the options.\n";
        return kExitUsage;
      }
      // With --simulate the exclusions have already made sure that port and pool were not given.
      return printOptions.simulate.empty() ? RunPrint(common, printOptions, io)
                                           : RunSimulatedPrintCommand(common, printOptions, io);
    }
    if (*status) return RunStatus(common, statusOptions, io);
    if (*cancel) {
      // Like print, cancel needs one target at least. When a job id is there, RunCancel follows it
      // and does not look at the port.
      if (cancelOptions.jobId.empty() && cancelOptions.printer.port.empty()) {
        io.err << "jexprint: cancel needs a job's id (jexprint queue lists them) or --port NAME\n"
               << "Run 'jexprint cancel --help' for the options.\n";
        return kExitUsage;
      }
      return RunCancel(common, cancelOptions, io);
    }
    if (*queue) return RunQueue(common, queueOptions, io);
    if (*capabilities) return RunCapabilities(common, capabilitiesOptions, io);
    if (*demo) return RunDemo(common, demoOptions, io);
    if (*serve) return RunServe(common, serveOptions, io);
    // A fallback for a command that was declared above but has no line in this dispatch.
    return kExitUsage;
  };
  // The command runs to its end first; only then does Finish receive its exit code, just as on the
  // path for parse errors.
  return mode.Finish(run());
}

}  // namespace jexprint
