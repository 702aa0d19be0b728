#pragma once
// The job key setting of encrypted models, as the library takes it: the text
// value jex3djobkey, exactly 32 printable ASCII characters. On Linux the value
// is one file in the device tree, whose one trailing line feed is not part of
// it. When a job could not be prepared, this says what is wrong with the key,
// never what the key is.
#include <cstddef>
#include <string>

namespace jexprint {

enum class JobKeyState {
  Ok,
  Missing,       // no such file
  Unreadable,    // the file exists but cannot be read
  LineEnd,       // a CR or LF besides the one final line feed
  NotPrintable,  // a byte outside printable ASCII (space to tilde)
  WrongLength,   // not 32 characters
};

struct JobKeyCheck {
  JobKeyState state = JobKeyState::Missing;
  std::string file;
  std::size_t length = 0;    // the value's length in bytes (WrongLength)
  std::size_t position = 0;  // the first offending character, from 1 (LineEnd, NotPrintable)
};

// The job key file in the device tree folder `deviceTree`.
std::string JobKeyFile(const std::string& deviceTree);
JobKeyCheck CheckJobKeyFile(const std::string& file);
// "the job key file F is 31 characters long; it must be exactly 32", ...
std::string DescribeJobKey(const JobKeyCheck& check);
// The sentence for a job that was not prepared on the printer at `port`:
// what is wrong with the key when the printer takes encrypted jobs, where
// to look otherwise.
std::string JobKeyAdvice(const std::string& port);

}  // namespace jexprint
