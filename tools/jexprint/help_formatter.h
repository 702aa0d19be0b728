#pragma once
// The --help texts in the tool's own words. CLI11's formatter writes its
// parser's vocabulary beside each option ("TEXT", "INT:INT in [1 - 3600]=10",
// "REQUIRED", "Excludes: --json"), which --help and the man page made from it
// then show to people. This one names an option's value after the option
// (--port PORT) unless the option names it (--log FILE), puts "required" and
// the default into the description, and leaves the parser's constraints to its
// error messages. --help-all sets each command under a heading of its own
// ("jexprint print:"), its description and its options below.
#include <CLI/CLI.hpp>

#include <string>

namespace jexprint {

class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_expanded(const CLI::App* sub) const override;
  std::string make_option_opts(const CLI::Option* option) const override;
  std::string make_option_desc(const CLI::Option* option) const override;
};

}  // namespace jexprint
