/*
 * Examines the job key file and words the advice for a job that could not be prepared.
 * JobKeyAdvice gets the path from JobKeyFile, CheckJobKeyFile sorts the content into a
 * JobKeyCheck, and DescribeJobKey turns that into text. Of the content only the state, a length or
 * a position is passed on, so the key itself does not reach a message.
 */
#include "job_key_check.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host_system.h"
#include "printer_open.h"
#include "settings_paths.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

constexpr std::size_t kKeyLength = 32;
constexpr char kKeyValue[] = "jex3djobkey";
constexpr char kKeyPath[] = "SYSTEM\\CurrentControlSet\\Control\\Print";

}  // namespace

std::string JobKeyFile(const std::string& deviceTree) {
  return deviceTree + "/SYSTEM/CurrentControlSet/Control/Print/" + kKeyValue;
}

JobKeyCheck CheckJobKeyFile(const std::string& file) {
  JobKeyCheck check;
  check.file = file;
  std::error_code ec;
  // Returns the default state, which is Missing.
  if (!fs::exists(file, ec)) return check;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  if (!in || !(bytes << in.rdbuf())) {
    // An empty file reads as a failed copy too.
    if (in && fs::file_size(file, ec) == 0 && !ec) {
      check.state = JobKeyState::WrongLength;
      return check;
    }
    check.state = JobKeyState::Unreadable;
    return check;
  }
  std::string value = bytes.str();
  // Takes off one LF only: 32 characters with CR LF leave 33, and the CR is reported at position
  // 33.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  check.length = value.size();
  // A separate pass before the printable test, because CR and LF would fail that one too and be
  // reported as NotPrintable.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' || value[i] == '\n') {
      check.state = JobKeyState::LineEnd;
      check.position = i + 1;
      return check;
    }
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 || byte > 0x7E) {
      check.state = JobKeyState::NotPrintable;
      check.position = i + 1;
      return check;
    }
  }
  // Length is judged last, so a wrong character is named before a wrong length.
  check.state = value.size() == kKeyLength ? JobKeyState::Ok : JobKeyState::WrongLength;
  return check;
}

std::string DescribeJobKey(const JobKeyCheck& check) {
  const std::string file = "the job key file " + check.file;
  switch (check.state) {
    case JobKeyState::Ok: return file + " holds a key of 32 printable characters";
    case JobKeyState::Missing: return file + " does not exist";
    case JobKeyState::Unreadable: return file + " cannot be read";
    case JobKeyState::LineEnd:
      return file + " holds a line end (character " + std::to_string(check.position) +
             "); only one final line feed may follow the 32 characters (a file saved with CR LF line ends "
             "has this)";
    case JobKeyState::NotPrintable:
      return file + " holds a character that is not printable ASCII (character " + std::to_string(check.position) +
             ")";
    case JobKeyState::WrongLength:
      return file + " is " + std::to_string(check.length) + " characters long; it must be exactly 32";
  }
  // Reached only for a value outside the enumeration.
  return file;
}

std::string JobKeyAdvice(const std::string& port) {
  const auto model = RegisteredModel(port);
  // 1 stands for encrypted jobs, 0 for none and -1 for no registered model, in which case the
  // advice is worded conditionally.
  const int encrypted = model ? (model->isEncoding ? 1 : 0) : -1;
  // With a registry there is no key file to examine, so the text only names the setting and its
  // place.
  if (DeviceTreeIsRegistry()) {
    return std::string("For models with encrypted jobs the job key setting '") + kKeyValue + "' must be in " +
           kKeyPath + " of the registry (32 printable ASCII characters); the diagnostic log names the failing step.";
  }
  const JobKeyCheck check = CheckJobKeyFile(JobKeyFile(ResolveSettingsPaths().deviceTree));
  // A model without encrypted jobs does not need the key, so the state of the file is not
  // mentioned.
  if (encrypted == 0) return "The diagnostic log names the failing step.";
  if (check.state == JobKeyState::Ok)
    return "The job key setting '" + std::string(kKeyValue) + "' looks right (" + check.file +
           "); the diagnostic log names the failing step.";
  const std::string intro = encrypted == 1 ? "The printer takes encrypted jobs, and " : "For models with encrypted jobs: ";
  return intro + DescribeJobKey(check) + " (the setting '" + kKeyValue + "').";
}

}  // namespace jexprint
