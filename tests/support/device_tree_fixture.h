#pragma once
// Writes the device-tree entries of attached printers for tests of the port
// search (the directory layout of JEX_DEVICE_TREE: a key is a directory, a
// text value a file).
#include <string>

namespace jex::test {

// One USB instance of a catalogue model with its 3DPrinter device. An empty
// text field writes no value, so a test can leave any value missing.
struct PrinterRegistration {
  std::string vidpid;            // e.g. "VID_6B2E&PID_0A11"
  std::string hardwareId;        // the catalogue entry's HardwareID
  std::string instance = "5&1a2b3c&0&1";
  std::string parentIdPrefix = "6&2b3c4d&0";
  std::string printerPortName;   // the 3DPrinter device's PortName (matched against the host's port name)
  std::string comPortName;       // the USB instance's PortName, e.g. "pts/3" or an absolute device path
  std::string configurationXml;  // relative to the system dir; written on the 3DPrinter key
  bool configOnUsbInstance = false; // write ConfigurationXML on the USB instance instead
};

// Writes the keys and values under `treeRoot` (the JEX_DEVICE_TREE directory).
void RegisterPrinter(const std::string& treeRoot, const PrinterRegistration& r);
// Writes SYSTEM/CurrentControlSet/Control/Print/<name> = value (e.g. the job key "jex3djobkey").
void WritePrintSetting(const std::string& treeRoot, const std::string& name, const std::string& value);

// The directory of a key given with "\" between names, below `treeRoot`.
std::string KeyDirectory(const std::string& treeRoot, const std::string& keyPath);
// Writes one text value into a key (creating the key).
void WriteTreeValue(const std::string& treeRoot, const std::string& keyPath, const std::string& name,
                    const std::string& value);

}  // namespace jex::test
