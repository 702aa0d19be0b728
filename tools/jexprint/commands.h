#pragma once
// The commands of jexprint. Each writes to the two streams it is given and
// answers an exit code (hresult_text.h).
#include <iosfwd>
#include <string>
#include <vector>

namespace jexprint {

// Settings every command shares. Empty fields keep the environment's values.
struct CommonOptions {
  std::string library;     // the library file; empty: DefaultLibraryPath()
  bool quiet = false;      // --quiet: nothing on standard output
  bool json = false;       // --json: one JSON object per event or answer
  std::string deviceTree;  // sets JEX_DEVICE_TREE before the library is loaded
  std::string systemDir;   // sets JEX_SYSTEM_DIR
  std::string hostDir;     // sets JEX_HOST_DIR
  std::string debugOutput; // sets JEX_DEBUG_OUTPUT (--log)
};

class JsonLines;

// Where a command writes: text for people on `out` (discarded with --quiet
// and --json), errors on `err`, and with --json one object per event or
// answer through `json`.
struct Streams {
  std::ostream& out;
  std::ostream& err;
  bool interactive = false;  // out is a terminal: redraw the progress line in place
  JsonLines* json = nullptr;
  std::istream* in = nullptr;  // a terminal to ask questions on; null: nobody to ask
};

struct ListOptions {
  std::string sysRoot = "/sys";
  bool portNames = false;  // only the registered port names, one a line (for completion)
};

struct SetupOptions {
  std::string sysRoot = "/sys";
  std::string tty;          // register only this device
  std::string portName;     // the printer's port name; default: the tty name
  std::string templatePath; // default: the model family's template in <host>/configs
  bool dryRun = false;
  bool force = false;        // replace an existing registration and its configuration
  bool logRequested = false; // --log: switch the library's log on
  std::string logFile;       // --log FILE; empty: the default place (config_log_setting.h)
  bool verboseLog = false;   // --verbose-log: packet dumps too
};

struct PrinterOptions {
  std::string printer = "jexprint";  // the printer name handed to InitializePrint
  std::string port;                  // the printer's port name
};

struct PrintOptions {
  PrinterOptions printer;
  std::string pool;  // a pool of the print server instead of one printer
  std::string job;
  int timeoutSeconds = 0;  // the wait for the printer's final state; 0: none
  bool keepScratch = false;
  bool strict = false;    // refuse a job whose moves would not print as sliced
  bool force = false;     // print a job the pre-flight check refuses
  std::string simulate;   // a model family or name: print on the virtual printer instead
  std::string simulator;  // with simulate: the jexsim program; default: beside jexprint
};

struct CancelOptions {
  PrinterOptions printer;  // --port: the printer's job
  std::string jobId;       // or the job of the print server with this id
};

struct QueueOptions {
  std::string port;  // one printer's queue
  std::string pool;  // or one pool's; neither: every queue of the print server
  bool poolNames = false;  // only the server's pool names, one a line (for completion)
};

struct CapabilitiesOptions {
  PrinterOptions printer;
  bool xml = false;
};

struct DemoOptions {
  std::string dataDir;  // holds MS3DPrint/, configs/ and jobs/; default: DefaultDataDir()
  std::string model = "Tamber M2 Duo";  // a catalogue model or a family ("encoding")
  std::string job;      // default: the sample job in <data>/jobs that suits the model
  std::string simulator;  // default: jexsim beside jexprint
  bool keep = false;      // keep the temporary folder
};

// Applies the common options to the environment (before any library load).
void ApplyCommonOptions(const CommonOptions& options);

int RunList(const CommonOptions& common, const ListOptions& options, Streams io);
int RunSetup(const CommonOptions& common, const SetupOptions& options, Streams io);
int RunPrint(const CommonOptions& common, const PrintOptions& options, Streams io);
// `print --simulate MODEL`: the job on the virtual printer (simulated_print.h),
// with the catalogue and templates of the host folder.
int RunSimulatedPrintCommand(const CommonOptions& common, const PrintOptions& options, Streams io);
// Without a port: every printer (and, through a print server, every pool).
int RunStatus(const CommonOptions& common, const PrinterOptions& options, Streams io);
int RunCancel(const CommonOptions& common, const CancelOptions& options, Streams io);
int RunQueue(const CommonOptions& common, const QueueOptions& options, Streams io);
int RunCapabilities(const CommonOptions& common, const CapabilitiesOptions& options, Streams io);
int RunDemo(const CommonOptions& common, const DemoOptions& options, Streams io);

// Parses the command line and runs the command.
int RunCommandLine(int argc, const char* const* argv, Streams io);

}  // namespace jexprint
