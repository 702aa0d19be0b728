/*
 * Edits the log and debug elements of a printer configuration as plain text, without an XML
 * parser, and chooses where a log goes by default. FindElement reports an element as a half-open
 * range, begin to end. WithLogSetting uses it first to erase the log elements and then to replace
 * the first debug element with a fresh debug and log pair. The work is done on a copy, so the
 * caller's text stays as it was when no debug element is found.
 */
#include "config_log_setting.h"

#include <cctype>

#include "host_system.h"

namespace jexprint {

namespace {

constexpr char kDebugOpen[] = "<psk3dx:debug";
constexpr char kDebugClose[] = "</psk3dx:debug>";
constexpr char kLogOpen[] = "<psk3dx:log";
constexpr char kLogClose[] = "</psk3dx:log>";

// Quotes stay as they are because the result is used as element text, not as an attribute value.
std::string EscapeXml(const std::string& text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(ch);
    }
  }
  return out;
}

// The element that starts at `open` ("<psk3dx:log" and the like, followed
// by '>', '/' or a blank): its start and its end just past it, or false.
bool FindElement(const std::string& xml, const char* open, const char* close, std::size_t from, std::size_t& begin,
                 std::size_t& end) {
  const std::string start = open;
  for (begin = xml.find(start, from); begin != std::string::npos; begin = xml.find(start, begin + 1)) {
    const std::size_t after = begin + start.size();
    // The next character must end the name, so "<psk3dx:log" does not match a longer name such as
    // "<psk3dx:logs>".
    if (after < xml.size() && (xml[after] == '>' || xml[after] == '/' || std::isspace(static_cast<unsigned char>(xml[after]))))
      break;
  }
  if (begin == std::string::npos) return false;
  const std::size_t tagEnd = xml.find('>', begin);
  if (tagEnd == std::string::npos) return false;
  // An element closed in its own tag, such as "<psk3dx:log/>", has no closing tag to look for.
  if (xml[tagEnd - 1] == '/') {
    end = tagEnd + 1;
    return true;
  }
  const std::size_t closing = xml.find(close, tagEnd);
  if (closing == std::string::npos) return false;
  end = closing + std::string(close).size();
  return true;
}

}  // namespace

std::optional<std::string> WithLogSetting(const std::string& original, const LogSetting& setting, std::string& error) {
  std::string xml = original;
  // Every log element goes; the one that counts is put back below.
  std::size_t begin = 0, end = 0;
  // Each erase shifts the offsets behind it, so the search starts again at 0.
  while (FindElement(xml, kLogOpen, kLogClose, 0, begin, end)) {
    std::size_t lineStart = xml.rfind('\n', begin);
    lineStart = lineStart == std::string::npos ? begin : lineStart;
    // With only blanks before the element on its line, the erase starts at the preceding line
    // feed, so "\n  <psk3dx:log/>\n" leaves "\n" and no blank line.
    const bool aloneOnLine = xml.find_first_not_of(" \t", lineStart + 1) == begin && lineStart != begin;
    xml.erase(aloneOnLine ? lineStart : begin, end - (aloneOnLine ? lineStart : begin));
  }
  if (!FindElement(xml, kDebugOpen, kDebugClose, 0, begin, end)) {
    error = "the configuration has no <psk3dx:debug> element to put the log setting behind";
    return std::nullopt;
  }
  const std::string debug = std::string("<psk3dx:debug>") + (setting.verbose ? "verbose" : "1") + kDebugClose;
  // Indented as the debug element is.
  const std::size_t lineStart = xml.rfind('\n', begin);
  const std::string indent =
      lineStart == std::string::npos ? std::string() : xml.substr(lineStart + 1, begin - lineStart - 1);
  // Other text in front of the debug element is not an indent and must not be copied to the new
  // line.
  const bool blankIndent = indent.find_first_not_of(" \t") == std::string::npos;
  const std::string log = "<psk3dx:log>" + EscapeXml(setting.file) + kLogClose;
  xml.replace(begin, end - begin, debug + "\n" + (blankIndent ? indent : std::string()) + log);
  return xml;
}

std::string DefaultLogFolder() {
  if (RunningAsRoot()) return "/var/log/jexserial";
  // A relative XDG_STATE_HOME is passed over, and HOME decides instead.
  if (const auto state = GetEnvVar("XDG_STATE_HOME"); state && !state->empty() && (*state)[0] == '/')
    return *state + "/jexserial";
  const auto home = GetEnvVar("HOME");
  if (!home || home->empty()) return {};
  return *home + "/.local/state/jexserial";
}

std::string DefaultLogFile(const std::string& folder, const std::string& portName) {
  std::string name;
  // Dots and separators become '_' too, so "a/b.1" gives "a_b_1" and stays one file name.
  for (char ch : portName) name.push_back(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' ? ch : '_');
  if (name.empty()) name = "printer";
  return folder + "/" + name + ".log";
}

}  // namespace jexprint
