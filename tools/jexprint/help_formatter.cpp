#include "help_formatter.h"

#include <cctype>

namespace jexprint {

namespace {

// The type names CLI11 makes up itself; an option's own name for its value
// ("FILE", "MODEL", "[FILE]") is kept.
bool IsParserTypeName(const std::string& name) {
  for (const char* generic : {"TEXT", "INT", "UINT", "FLOAT", "NUMBER", "BOOLEAN", "ENUM", "CHAR"})
    if (name == generic) return true;
  return false;
}

// --probe-seconds gives PROBE_SECONDS.
std::string ValueNameOf(const CLI::Option* option) {
  std::string name = option->get_lnames().empty() ? option->get_name() : option->get_lnames().front();
  for (char& ch : name) ch = ch == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

}  // namespace

std::string HelpFormatter::make_expanded(const CLI::App* sub) const {
  std::string text = "\njexprint " + sub->get_name() + ":\n  " + sub->get_description() + "\n";
  text += make_positionals(sub);
  text += make_groups(sub, CLI::AppFormatMode::Sub);
  return text;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  if (!option->get_option_text().empty()) return " " + option->get_option_text();
  // A flag has no type name and takes no value; a positional is its value. A
  // validator adds its own text after a colon ("INT:INT in [1 - 3600]").
  const std::string full = option->get_type_name();
  if (full.empty() || option->get_lnames().empty()) return {};
  const std::string type = full.substr(0, full.find(':'));
  return " " + (IsParserTypeName(type) ? ValueNameOf(option) : type);
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
  std::string text = option->get_description();
  const std::string fallback = option->get_type_size() != 0 ? option->get_default_str() : std::string();
  if (!fallback.empty() && text.find("default") == std::string::npos) text += " (default: " + fallback + ")";
  if (option->get_required() && !option->get_lnames().empty()) text += " (required)";
  return text;
}

}  // namespace jexprint
