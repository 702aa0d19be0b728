// The command line: one subcommand per task, --help on each.
#include <CLI/CLI.hpp>

#include <ostream>

#include "commands.h"
#include "hresult_text.h"
#include "host_system.h"
#include "serve_options.h"

namespace jexprint {

namespace {

CLI::Option* AddPrinterOptions(CLI::App& command, PrinterOptions& options) {
  auto* port = command.add_option("--port", options.port, "The printer's port name, as `jexprint list` shows it");
  command.add_option("--printer", options.printer, "The printer name handed to the library (for its log)")
      ->capture_default_str();
  return port;
}

void AddRequiredPrinterOptions(CLI::App& command, PrinterOptions& options) {
  AddPrinterOptions(command, options)->required();
}

}  // namespace

void ApplyCommonOptions(const CommonOptions& options) {
  if (!options.deviceTree.empty()) SetEnvVar("JEX_DEVICE_TREE", options.deviceTree);
  if (!options.systemDir.empty()) SetEnvVar("JEX_SYSTEM_DIR", options.systemDir);
  if (!options.hostDir.empty()) SetEnvVar("JEX_HOST_DIR", options.hostDir);
  if (!options.debugOutput.empty()) SetEnvVar("JEX_DEBUG_OUTPUT", options.debugOutput);
}

int RunCommandLine(int argc, const char* const* argv, Streams io) {
  CLI::App app{"jexprint: print G-code jobs on USB-serial 3D printers through the jexserial library"};
  app.footer(ExitCodeHelp());
  app.require_subcommand(1);

  CommonOptions common;
  app.add_option("--library", common.library, "The jexserial library file (default: beside jexprint, or ../lib)");
  app.add_option("--device-tree", common.deviceTree, "The device tree folder (sets JEX_DEVICE_TREE)");
  app.add_option("--system-dir", common.systemDir, "The system folder for configuration paths (sets JEX_SYSTEM_DIR)");
  app.add_option("--host-dir", common.hostDir, "The folder holding MS3DPrint/SupportDevices.xml (sets JEX_HOST_DIR)");
  app.add_option("--log", common.debugOutput,
                 "Append the library's debugger lines to this file (sets JEX_DEBUG_OUTPUT; the printer's "
                 "configuration switches them on)");

  ListOptions listOptions;
  auto* list = app.add_subcommand("list", "Show the catalogue's models, the registered printers and the "
                                          "matching USB serial devices plugged in now");
  list->add_option("--sys-root", listOptions.sysRoot, "The sysfs root to scan")->capture_default_str();

  SetupOptions setupOptions;
  auto* setup = app.add_subcommand("setup", "Register plugged-in printers in the device tree so that they can "
                                            "print (writes only inside the device tree folder)");
  setup->add_option("--sys-root", setupOptions.sysRoot, "The sysfs root to scan")->capture_default_str();
  setup->add_option("--tty", setupOptions.tty, "Register only this serial device (e.g. ttyACM0)");
  setup->add_option("--port-name", setupOptions.portName, "The printer's port name (default: the device name)");
  setup->add_option("--template", setupOptions.templatePath,
                    "The configuration template (default: the model family's template in <host-dir>/configs)");
  setup->add_flag("--dry-run", setupOptions.dryRun, "Say what would be written, write nothing");

  PrintOptions printOptions;
  auto* print = app.add_subcommand("print", "Print a G-code job: open the printer, send the job with a progress "
                                            "bar, follow the printer until the job ends (Ctrl-C cancels)");
  print->add_option("job", printOptions.job, "The G-code file (never changed: a private copy is printed)")
      ->required();
  auto* printPort = AddPrinterOptions(*print, printOptions.printer);
  auto* simulate = print->add_option(
      "--simulate", printOptions.simulate,
      "Print on the virtual printer acting as MODEL (plain, duo, encoding, professional, plus, super, or a "
      "catalogue model's name), in a temporary device tree, and show its verdict on what it received");
  simulate->type_name("MODEL");
  // One of the two: a real printer's port or the virtual printer.
  printPort->excludes(simulate);
  print->add_option("--simulator", printOptions.simulator, "With --simulate: the jexsim program (default: beside "
                                                           "jexprint)")
      ->needs(simulate);
  print->add_option("--timeout", printOptions.timeoutSeconds,
                    "Give up waiting for the printer's final state after this many seconds (0: wait)")
      ->capture_default_str();
  print->add_flag("--keep-scratch", printOptions.keepScratch,
                  "Keep the private copy and the files made from it (with --simulate, the temporary folder too)");

  PrinterOptions statusOptions;
  auto* status = app.add_subcommand("status", "Ask whether the printer is free to take a job");
  AddRequiredPrinterOptions(*status, statusOptions);

  PrinterOptions cancelOptions;
  auto* cancel = app.add_subcommand("cancel", "Send the cancel query to the printer");
  AddRequiredPrinterOptions(*cancel, cancelOptions);

  CapabilitiesOptions capabilitiesOptions;
  auto* capabilities = app.add_subcommand(
      "capabilities", "Show the loaded cartridges, colours and temperatures (the device capabilities)");
  AddRequiredPrinterOptions(*capabilities, capabilitiesOptions.printer);
  capabilities->add_flag("--xml", capabilitiesOptions.xml, "Print the merged capability text itself");

  DemoOptions demoOptions;
  auto* demo = app.add_subcommand("demo", "Print a sample job on the virtual printer (jexsim), end to end, in a "
                                          "temporary device tree");
  demo->add_option("--data", demoOptions.dataDir, "The data folder (MS3DPrint/, configs/, jobs/)")->required();
  demo->add_option("--model", demoOptions.model, "The catalogue model the virtual printer acts as, or a family "
                                                      "(plain, duo, encoding, professional, plus, super)")
      ->capture_default_str();
  demo->add_option("--job", demoOptions.job, "The job to print (default: the sample job in <data>/jobs for the model)");
  demo->add_option("--simulator", demoOptions.simulator, "The jexsim program (default: beside jexprint)");
  demo->add_flag("--keep", demoOptions.keep, "Keep the temporary folder");

  ServeOptions serveOptions;
  auto* serve = AddServeCommand(app, serveOptions);

  for (auto* command : {print, status, cancel, capabilities, demo, serve}) command->footer(ExitCodeHelp());

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Names the chosen subcommand's help when there is one.
    io.out << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    io.out << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    io.err << "jexprint: " << error.what() << "\n" << "Run 'jexprint --help' for the commands.\n";
    return kExitUsage;
  }

  if (*list) return RunList(common, listOptions, io);
  if (*setup) return RunSetup(common, setupOptions, io);
  if (*print) {
    if (printOptions.simulate.empty() && printOptions.printer.port.empty()) {
      io.err << "jexprint: print needs --port NAME (a registered printer) or --simulate MODEL\n"
             << "Run 'jexprint print --help' for the options.\n";
      return kExitUsage;
    }
    return printOptions.simulate.empty() ? RunPrint(common, printOptions, io)
                                         : RunSimulatedPrintCommand(common, printOptions, io);
  }
  if (*status) return RunStatus(common, statusOptions, io);
  if (*cancel) return RunCancel(common, cancelOptions, io);
  if (*capabilities) return RunCapabilities(common, capabilitiesOptions, io);
  if (*demo) return RunDemo(common, demoOptions, io);
  if (*serve) return RunServe(common, serveOptions, io);
  return kExitUsage;
}

}  // namespace jexprint
