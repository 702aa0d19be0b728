/*
 * Lays out keys as directories and their text values as files below a tree root. Values are
 * written through WriteTreeValue, which gets its directory from KeyDirectory, so a key text leads
 * to the same path wherever it is used. RegisterPrinter makes a printer's directories first and
 * then adds only the values that are not empty.
 */
#include "support/device_tree_fixture.h"

#include <filesystem>

#include "support/temp_dir.h"

namespace jex::test {

std::string KeyDirectory(const std::string& treeRoot, const std::string& keyPath) {
  std::string path = treeRoot;
  if (!keyPath.empty()) path += "/";
  // Root "/t" with key "A\\B" gives "/t/A/B"; an empty key gives "/t" itself, with no trailing
  // slash.
  for (char c : keyPath) path.push_back(c == '\\' ? '/' : c);
  return path;
}

void WriteTreeValue(const std::string& treeRoot, const std::string& keyPath, const std::string& name,
                    const std::string& value) {
  WriteTextFile(KeyDirectory(treeRoot, keyPath) + "/" + name, value);
}

namespace {

void WriteIfGiven(const std::string& treeRoot, const std::string& keyPath, const std::string& name,
                  const std::string& value) {
  if (!value.empty()) WriteTreeValue(treeRoot, keyPath, name, value);
}

}  // namespace

void RegisterPrinter(const std::string& treeRoot, const PrinterRegistration& r) {
  // The instance list of the model, read from the numbered control set.
  std::filesystem::create_directories(
      KeyDirectory(treeRoot, "SYSTEM\\ControlSet001\\Enum\\USB\\" + r.vidpid + "\\" + r.instance));

  const std::string usb = "SYSTEM\\CurrentControlSet\\Enum\\USB\\" + r.vidpid + "\\" + r.instance;
  std::filesystem::create_directories(KeyDirectory(treeRoot, usb + "\\Device Parameters"));
  WriteIfGiven(treeRoot, usb, "ParentIdPrefix", r.parentIdPrefix);
  WriteIfGiven(treeRoot, usb + "\\Device Parameters", "PortName", r.comPortName);

  const std::string printer =
      "SYSTEM\\CurrentControlSet\\Enum\\3DPrinter\\" + r.hardwareId + "\\" + r.parentIdPrefix + "\\Device Parameters";
  // An empty prefix would leave a gap in the key path, so no 3DPrinter key is made and
  // printerPortName goes unwritten.
  if (!r.parentIdPrefix.empty()) {
    std::filesystem::create_directories(KeyDirectory(treeRoot, printer));
    WriteIfGiven(treeRoot, printer, "PortName", r.printerPortName);
  }
  // The USB instance can carry the configuration without a prefix; the 3DPrinter key cannot.
  if (r.configOnUsbInstance) WriteIfGiven(treeRoot, usb + "\\Device Parameters", "ConfigurationXML", r.configurationXml);
  else if (!r.parentIdPrefix.empty()) WriteIfGiven(treeRoot, printer, "ConfigurationXML", r.configurationXml);
}

void WritePrintSetting(const std::string& treeRoot, const std::string& name, const std::string& value) {
  WriteTreeValue(treeRoot, "SYSTEM\\CurrentControlSet\\Control\\Print", name, value);
}

}  // namespace jex::test
