#pragma once
// The diagnostic log switches of a printer configuration, as setup writes
// them. The library takes a log file only from a psk3dx:log element that
// comes right after the psk3dx:debug element; the templates have the debug
// element and no log, so the log is off until it is switched on. A debug
// element that holds "verbose" also puts the bytes of every packet sent into
// the log (four characters per byte: a large job makes a log several times
// its size).
#include <optional>
#include <string>

namespace jexprint {

struct LogSetting {
  std::string file;      // the log file
  bool verbose = false;  // packet dumps too
};

// `xml` with the log switched on as `setting` says: a log element right after
// the debug element (an earlier log element is dropped), the debug element's
// text "verbose" or "1". Nullopt with `error` set when the text has no
// psk3dx:debug element to put it behind.
std::optional<std::string> WithLogSetting(const std::string& xml, const LogSetting& setting, std::string& error);

// Where setup puts a printer's log unless told: a folder of the service
// (/var/log/jexserial as root) or of the user ($XDG_STATE_HOME/jexserial, by
// default ~/.local/state/jexserial), never a shared folder such as /tmp.
// Empty when there is no home folder to use.
std::string DefaultLogFolder();
// "<folder>/<port name>.log", the port name made safe as a file name.
std::string DefaultLogFile(const std::string& folder, const std::string& portName);

}  // namespace jexprint
