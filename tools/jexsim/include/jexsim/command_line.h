#pragma once
// The options of the jexsim executable.
#include <optional>
#include <string>
#include <vector>

#include "jexsim/settings.h"

namespace jex::sim {

struct CommandLine {
  Settings settings;
  std::string link;          // a symlink to the device, or empty
  bool ignoreStdin = false;  // run until killed, whatever stdin does
  bool trace = false;        // one line per event on stderr
  bool help = false;
};

// Parses the arguments after the program name. Nothing, with the reason in
// `error`, when an option is unknown or its value is bad.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error);

// Sets the model kind, cartridges and job format of a named model:
// plain, duo, encoding, professional, plus or super.
bool applyModel(const std::string& name, Settings& settings);

extern const char kHelpText[];

}  // namespace jex::sim
