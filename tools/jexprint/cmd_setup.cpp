// `jexprint setup`: registers the plugged-in printers of catalogue models in
// the device tree, with a configuration made from the model's template.
#include <cerrno>
#include <filesystem>
#include <istream>
#include <ostream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "catalogue_file.h"
#include "commands.h"
#include "config_log_setting.h"
#include "device_tree_dir.h"
#include "file_bytes.h"
#include "host_system.h"
#include "hresult_text.h"
#include "job_key_check.h"
#include "json_lines.h"
#include "settings_paths.h"
#include "tree_writer.h"
#include "usb_serial_scan.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

// The log folder is private: the log may hold the jobs' text.
constexpr unsigned kLogFolderMode = 0700;

// The writer reports errors as text, so this looks for the system's own wording of the three
// codes, such as "Permission denied" for EACCES on Linux. If the writer's errors stopped including
// that wording, the advice would no longer appear.
bool IsPermissionProblem(const std::string& error) {
  return error.find(std::generic_category().message(EACCES)) != std::string::npos ||
         error.find(std::generic_category().message(EPERM)) != std::string::npos ||
         error.find(std::generic_category().message(EROFS)) != std::string::npos;
}

std::string PermissionAdvice(const std::string& tree) {
  return "setup writes into the device tree '" + tree + "'. Run it as root ('sudo jexprint setup'), or give a "
         "folder of your own with 'jexprint --device-tree DIR setup'.";
}

// The command that prints on the printer just registered, with the folders
// that differ from the defaults.
std::string PrintCommand(const SettingsPaths& paths, const std::string& portName) {
  // The system folder is compared with the one derived from this same tree, not with a fixed
  // default. With the tree /tmp/t, its matching system folder and the port p1, the command is:
  // jexprint --device-tree '/tmp/t' print JOB.gcode --port p1.
  std::string command = "jexprint";
  if (paths.deviceTree != kDefaultDeviceTree) command += " --device-tree '" + paths.deviceTree + "'";
  if (paths.systemDir != SystemDirForTree(paths.deviceTree)) command += " --system-dir '" + paths.systemDir + "'";
  return command + " print JOB.gcode --port " + portName;
}

// The answer is no unless the line starts with y or Y, so "yes" counts while an empty line, the
// end of the input or having nobody to ask does not. The flush is needed because the question does
// not end its line.
bool Confirm(Streams io, const std::string& question) {
  if (!io.in) return false;
  io.out << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(*io.in, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// ChooseLog fills this, and Register and Write use it. When wanted is false the other fields keep
// their defaults; when the user names a file, folder stays empty and no folder is made.
struct LogChoice {
  bool wanted = false;
  LogSetting setting;
  std::string folder;  // to make before the configuration names it
};

// Where the log goes for this printer, or an error.
bool ChooseLog(const SetupOptions& options, const std::string& portName, LogChoice& choice, std::string& error) {
  // This only decides and creates nothing, so a dry run can call it too.
  choice.wanted = options.logRequested;
  if (!choice.wanted) return true;
  choice.setting.verbose = options.verboseLog;
  if (!options.logFile.empty()) {
    std::error_code ec;
    // The name goes into a configuration that is used after setup has ended, so a relative one is
    // fixed to the present folder now. From /home/u, logs/../a.log becomes /home/u/a.log.
    choice.setting.file = fs::absolute(options.logFile, ec).lexically_normal().string();
    return true;
  }
  choice.folder = DefaultLogFolder();
  if (choice.folder.empty()) {
    error = "there is no home folder for the log (HOME is not set); name the file with --log FILE";
    return false;
  }
  choice.setting.file = DefaultLogFile(choice.folder, portName);
  return true;
}

// An empty folder counts as success. Otherwise the writer is opened on the parent, and only the
// last part of the path is made with the private mode.
bool MakeLogFolder(const std::string& folder, std::string& error) {
  if (folder.empty()) return true;
  const fs::path path = folder;
  const auto writer = TreeWriter::Open(path.parent_path().string(), true, error);
  return writer && writer->MakeFolders(path.filename().string(), kLogFolderMode, error);
}

// Totals over all devices, which RunSetup turns into one exit code. A dry run counts under
// registered as well.
struct Outcome {
  int registered = 0;
  int kept = 0;
  bool failed = false;
};

// One object serves all devices of a run. It keeps references to the options and the paths, so
// both must outlive it.
class Setup {
 public:
  Setup(const SetupOptions& options, const SettingsPaths& paths, Streams io)
      : options_(options), paths_(paths), io_(io) {}

  // Registers one device; counts what happened in `outcome`.
  void Register(const UsbSerialDevice& device, const CatalogueModel& model, Outcome& outcome) {
    Registration registration;
    registration.model = &model;
    // A device that reports no serial number is identified by its USB path instead.
    registration.instance = device.serial.empty() ? device.usbPath : device.serial;
    registration.comPort = device.ttyName;
    // A chosen name applies to every device that gets here; RunSetup therefore accepts one only
    // together with a single tty.
    registration.portName = options_.portName.empty() ? device.ttyName : options_.portName;
    registration.templatePath = options_.templatePath.empty()
                                    ? TemplateDir(paths_) + "/" + TemplateNameFor(model) + ".xml"
                                    : options_.templatePath;
    registration.systemDir = paths_.systemDir;
    io_.out << "Registering " << model.model << " on " << device.ttyName << " as port " << registration.portName
            << "\n";

    std::string error;
    auto plan = PlanRegistration(paths_.deviceTree, registration, error);
    LogChoice log;
    // A log that cannot be placed drops the plan, so both failures share the exit below. ChooseLog
    // is not called when planning failed, which keeps the first error text. Both come before the
    // question, so nobody is asked about a registration that cannot be made.
    if (plan && !ChooseLog(options_, registration.portName, log, error)) plan.reset();
    if (!plan) {
      io_.err << "jexprint: " << error << "\n";
      outcome.failed = true;
      return;
    }

    // A printer registered before: replaced only when asked to.
    const auto existing = FindExistingRegistration(paths_.deviceTree, registration);
    // With --force there is no question at all. A dry run goes on as if the answer were yes, and a
    // refusal returns before anything is written.
    if (existing && !options_.force) {
      const std::string what = model.model + " on " + device.ttyName + " is registered already as port " +
                               existing->portName;
      if (options_.dryRun) {
        io_.out << "  " << what << ": setup would ask before replacing it (--force replaces it without asking)\n";
      } else if (!Confirm(io_, "  " + what + ". Replace the registration?")) {
        io_.err << "jexprint: " << what << "; it is kept as it is ('jexprint setup --force' replaces it)\n";
        EmitJson(io_, {{"event", "kept"}, {"model", model.model}, {"tty", device.ttyName},
                       {"port", existing->portName}});
        ++outcome.kept;
        return;
      }
    }
    // An edited configuration stays unless --force: setup only switches its
    // log on when asked.
    const fs::path configFile = fs::path(paths_.deviceTree) / plan->configuration.path;
    // A new printer gets the template's configuration, and so does an old one with --force. An old
    // one replaced after a yes keeps its present configuration, unless that is empty or cannot be
    // read.
    const auto current = existing && !options_.force ? ReadConfiguration(configFile) : std::nullopt;
    if (current) {
      plan->configuration.bytes = *current;
      plan->configuration.shown = "(the configuration there is kept)";
    }
    if (log.wanted) {
      // The log setting is applied to whichever bytes were chosen above, so a kept configuration
      // keeps its other edits. A failure here returns before this device's files are touched.
      const auto withLog = WithLogSetting(plan->configuration.bytes, log.setting, error);
      if (!withLog) {
        io_.err << "jexprint: " << configFile.string() << ": " << error << "\n";
        outcome.failed = true;
        return;
      }
      plan->configuration.bytes = *withLog;
      plan->configuration.shown += " with the log at " + log.setting.file + (log.setting.verbose ? " (verbose)" : "");
    }

    const std::string root = fs::absolute(paths_.deviceTree).lexically_normal().string();
    nlohmann::json files = nlohmann::json::array();
    if (options_.dryRun) {
      io_.out << "  (dry run: nothing is written; these would be)\n";
      io_.out << "  folder " << root << "/" << plan->listFolder << "\n";
      // The list comes from PlannedFiles, as in Write, so a dry run names the same files that a
      // real run would write.
      for (const auto& file : PlannedFiles(*plan)) {
        io_.out << "  file   " << root << "/" << file->path << " = " << file->shown << "\n";
        files.push_back({{"path", root + "/" + file->path}, {"value", file->shown}});
      }
      if (!log.folder.empty()) io_.out << "  folder " << log.folder << " (for the log)\n";
    } else {
      // The files array is filled by Write as it goes and ends up in the JSON event.
      if (!Write(*plan, log, files, error)) {
        io_.err << "jexprint: " << error << "\n";
        if (IsPermissionProblem(error)) io_.err << "jexprint: " << PermissionAdvice(paths_.deviceTree) << "\n";
        outcome.failed = true;
        return;
      }
    }
    ++outcome.registered;
    const std::string command = PrintCommand(paths_, registration.portName);
    io_.out << "  print with: " << command << "\n";
    nlohmann::json event = {{"event", options_.dryRun ? "would-register" : "registered"}, {"model", model.model},
                            {"tty", device.ttyName}, {"port", registration.portName}, {"files", files},
                            {"printCommand", command}};
    if (log.wanted) event["log"] = log.setting.file;
    if (model.isEncoding) {
      // A key that is missing or wrong does not undo the registration or change the exit code; it
      // is only reported, in the text and in the event.
      const JobKeyCheck key = CheckJobKeyFile(JobKeyFile(paths_.deviceTree));
      if (key.state != JobKeyState::Ok) {
        io_.out << "  this model takes encrypted jobs and needs the job key first: " << DescribeJobKey(key) << "\n";
        event["jobKey"] = DescribeJobKey(key);
      }
    }
    EmitJson(io_, event);
  }

 private:
  // An empty file is no configuration to keep.
  static std::optional<std::string> ReadConfiguration(const fs::path& file) {
    std::error_code ec;
    // symlink_status does not follow links, so a configuration that is a link is not read, and the
    // template's bytes stay in the plan.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
    auto text = ReadFileBytes(file);
    if (!text || text->empty()) return std::nullopt;
    return text;
  }

  // The steps stop at the first failure, with the reason in error. An entry goes into files only
  // after its file was written.
  bool Write(const RegistrationPlan& plan, const LogChoice& log, nlohmann::json& files, std::string& error) {
    const auto writer = TreeWriter::Open(paths_.deviceTree, true, error);
    if (!writer) return false;
    // The system folder the configuration path is joined to must exist.
    std::error_code ec;
    // Checked before the log folder and the list folder are made, so a wrong --system-dir leaves
    // neither behind. With the error code the call does not throw, and a folder that cannot be
    // examined counts as missing.
    if (!fs::is_directory(paths_.systemDir, ec)) {
      error = "the system folder '" + paths_.systemDir + "' does not exist (--system-dir)";
      return false;
    }
    // The log folder is made before the configuration that names it is written.
    if (!MakeLogFolder(log.folder, error)) return false;
    if (!writer->MakeFolders(plan.listFolder, 0755, error)) return false;
    io_.out << "  wrote " << writer->root() << "/" << plan.listFolder << " (the USB instance)\n";
    for (const auto* file : PlannedFiles(plan)) {
      if (!writer->WriteFile(file->path, file->bytes, error)) return false;
      io_.out << "  wrote " << writer->root() << "/" << file->path << " = " << file->shown << "\n";
      files.push_back({{"path", writer->root() + "/" + file->path}, {"value", file->shown}});
    }
    return true;
  }

  const SetupOptions& options_;
  const SettingsPaths& paths_;
  Streams io_;
};

}  // namespace

int RunSetup(const CommonOptions& common, const SetupOptions& options, Streams io) {
  // This has to come before the paths are resolved, because it puts the command line's folders
  // into the environment.
  ApplyCommonOptions(common);
  const SettingsPaths paths = ResolveSettingsPaths();
  const auto catalogue = ReadCatalogueFile(CataloguePath(paths));
  if (!catalogue) {
    io.err << "jexprint: cannot read the catalogue '" << CataloguePath(paths) << "'\n";
    return kExitFailure;
  }
  if (DeviceTreeIsRegistry()) {
    io.err << "jexprint: on Windows the 3D print framework registers a plugged-in printer; setup is for Linux\n";
    return kExitFailure;
  }
  // Without a tty, two plugged-in printers would both be registered under the one name.
  if (!options.portName.empty() && options.tty.empty()) {
    io.err << "jexprint: --port-name needs --tty (one name for one printer)\n";
    return kExitUsage;
  }
  if (options.verboseLog && !options.logRequested) {
    io.err << "jexprint: --verbose-log needs --log\n";
    return kExitUsage;
  }

  // Before anything is read from the tree: a tree that is a link, or one
  // that other users could change, is refused (tree_writer.h).
  {
    std::error_code ec;
    std::string error;
    // A tree that does not exist yet has nothing to check and passes. Because symlink_status looks
    // at the link itself, a link whose target is gone still counts as existing and reaches Open.
    if (fs::exists(fs::symlink_status(paths.deviceTree, ec)) && !TreeWriter::Open(paths.deviceTree, false, error)) {
      io.err << "jexprint: " << error << "\n";
      return kExitFailure;
    }
  }

  Setup setup(options, paths, io);
  Outcome outcome;
  bool ttySeen = false;
  for (const auto& device : ScanUsbSerialDevices(options.sysRoot)) {
    if (!options.tty.empty() && device.ttyName != options.tty) continue;
    // Set before the model is looked up, so a device that is plugged in but not in the catalogue
    // is not also reported as missing.
    ttySeen = true;
    const CatalogueModel* model = FindByUsbId(*catalogue, device.vendorId, device.productId);
    if (!model) {
      if (!options.tty.empty())
        io.err << "jexprint: " << device.ttyName << " (USB " << device.vendorId << ":" << device.productId
               << ") is not a model of the catalogue\n";
      continue;
    }
    // A failure is noted in outcome and the loop goes on, so one printer's error does not keep the
    // others from being registered.
    setup.Register(device, *model, outcome);
  }
  if (!options.tty.empty() && !ttySeen) {
    io.err << "jexprint: no USB serial device named '" << options.tty << "' is plugged in\n";
    return kExitNoPrinter;
  }
  // The worst outcome decides: one printer registered and one kept gives kExitKept, and any
  // failure gives kExitFailure even if the others were registered.
  if (outcome.failed) return kExitFailure;
  if (outcome.kept > 0) return kExitKept;
  if (outcome.registered == 0) {
    io.out << "No plugged-in printer of the catalogue's models was found.\n";
    return kExitNoPrinter;
  }
  return kExitOk;
}

}  // namespace jexprint
