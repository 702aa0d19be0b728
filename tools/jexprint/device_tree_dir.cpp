/*
 * Maps registry-style key paths to folders and files, to list the printers registered there and to
 * add one. Reads go through KeyFolder, which refuses path parts that are empty or would climb out
 * of the root. Adding is split in two: PlanRegistration checks the input and builds every path and
 * content in memory, then RegisterPrinter passes them to a TreeWriter. A USB instance and its
 * 3DPrinter key are tied together by the ParentIdPrefix, which is computed when writing and read
 * back from the tree when listing.
 */
#include "device_tree_dir.h"

#include "file_bytes.h"
#include "tree_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace jexprint {

namespace {

// The registry's limits on the values the library reads, in UTF-16 units
// with the terminator: 260 bytes.
constexpr std::size_t kPrinterValueUnits = 130;

// Empty parts are kept, so "A\\\\B" yields "A", "" and "B", and an empty path yields one empty
// part. KeyFolder depends on this to refuse such paths.
std::vector<std::string> SplitKeyPath(std::string_view keyPath) {
  std::vector<std::string> parts;
  std::string part;
  for (char ch : keyPath) {
    if (ch == '\\' || ch == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(ch);
    }
  }
  parts.push_back(part);
  return parts;
}

// A part may span several levels. An empty part in the middle leaves two separators in a row,
// which KeyFolder then rejects.
std::string KeyPath(std::initializer_list<std::string_view> parts) {
  std::string path;
  for (auto part : parts) {
    if (!path.empty()) path += '\\';
    path += part;
  }
  return path;
}

std::size_t Utf16Units(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto ch = static_cast<unsigned char>(utf8[i]);
    // Continuation bytes belong to a character that its lead byte has already counted.
    if ((ch & 0xC0) == 0x80) continue;
    // A lead byte from 0xF0 starts a four-byte character, which takes a surrogate pair in UTF-16;
    // shorter ones take one unit.
    units += ch >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Model "X1" with port "COM 3" gives "X1-COM_3.xml"; the extension is added after the replacement
// so that its dot survives.
std::string ConfigFileName(const Registration& r) {
  std::string name = r.model ? r.model->model : "printer";
  name += "-" + r.portName;
  for (auto& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') ch = '_';
  return name + ".xml";
}

}  // namespace

// An empty root gives a path relative to the tree, which is how PlanRegistration uses it.
std::optional<std::string> KeyFolder(const std::string& root, std::string_view keyPath) {
  fs::path folder = root;
  for (const auto& part : SplitKeyPath(keyPath)) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    folder /= part;
  }
  return folder.string();
}

std::optional<std::string> ReadTreeValue(const std::string& root, std::string_view keyPath, std::string_view name) {
  const auto folder = KeyFolder(root, keyPath);
  if (!folder || name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return std::nullopt;
  std::error_code ec;
  const fs::path file = fs::path(*folder) / std::string(name);
  // With the error code overload a missing file answers false instead of throwing; a folder of
  // that name is a subkey, not a value.
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  auto value = ReadFileBytes(file);
  // Only one line feed is taken off, matching the one PlanRegistration adds, so a value that
  // itself ends in a line feed survives the round trip.
  if (value && !value->empty() && value->back() == '\n') value->pop_back();
  return value;
}

std::vector<std::string> ListSubkeys(const std::string& root, std::string_view keyPath) {
  std::vector<std::string> names;
  const auto folder = KeyFolder(root, keyPath);
  if (!folder) return names;
  std::error_code ec;
  // A missing or unreadable folder sets the error code and ends the loop at once, giving an empty
  // list.
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) names.push_back(it->path().filename().string());
  }
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<RegisteredPrinter> ListRegisteredPrinters(const std::string& root,
                                                      const std::vector<CatalogueModel>& models) {
  std::vector<RegisteredPrinter> printers;
  for (const auto& model : models) {
    if (model.vidpid.empty()) continue;
    // Instances are enumerated below ControlSet001 while their values are read below
    // CurrentControlSet. This is why a registration also creates a ControlSet001 folder that holds
    // no values.
    for (const auto& instance : ListSubkeys(root, KeyPath({"SYSTEM\\ControlSet001\\Enum\\USB", model.vidpid}))) {
      const std::string usbKey = KeyPath({"SYSTEM\\CurrentControlSet\\Enum\\USB", model.vidpid, instance});
      const auto prefix = ReadTreeValue(root, usbKey, "ParentIdPrefix");
      if (!prefix || model.hardwareId.empty()) continue;
      const std::string printerKey = KeyPath(
          {"SYSTEM\\CurrentControlSet\\Enum\\3DPrinter", model.hardwareId, *prefix, "Device Parameters"});
      const auto portName = ReadTreeValue(root, printerKey, "PortName");
      if (!portName) continue;
      RegisteredPrinter printer;
      // Points into the caller's vector, so `models` must outlive the result and must not be
      // reallocated meanwhile.
      printer.model = &model;
      printer.instance = instance;
      printer.portName = *portName;
      const std::string usbParameters = KeyPath({usbKey, "Device Parameters"});
      printer.comPort = ReadTreeValue(root, usbParameters, "PortName").value_or("");
      // The 3DPrinter device's value wins, even when empty; the USB instance's value is used only
      // when the first is absent.
      printer.configuration = ReadTreeValue(root, printerKey, "ConfigurationXML")
                                  .value_or(ReadTreeValue(root, usbParameters, "ConfigurationXML").value_or(""));
      printers.push_back(std::move(printer));
    }
  }
  return printers;
}

// Keeps at most 99 bytes and replaces separators, so "7&1a/2" becomes "7&1a_2", a single path
// part. PlanRegistration and FindExistingRegistration both apply it before hashing; they must go
// on doing the same, or an existing registration would not be recognised.
std::string SafeInstanceName(std::string_view raw) {
  std::string name;
  for (char ch : raw.substr(0, 99)) {
    const bool keep = std::isalnum(static_cast<unsigned char>(ch)) || ch == '&' || ch == '_' || ch == '-' ||
                      ch == '.';
    name.push_back(keep ? ch : '_');
  }
  if (name.empty() || name == "." || name == "..") name = "instance";
  return name;
}

std::string ParentIdPrefixFor(std::string_view vidpid, std::string_view instance) {
  // FNV-1a over both names: the same printer gets the same prefix each time.
  uint32_t hash = 2166136261u;
  auto mix = [&hash](std::string_view text) {
    for (char ch : text) {
      hash ^= static_cast<unsigned char>(ch);
      hash *= 16777619u;
    }
  };
  mix(vidpid);
  // The separator keeps the two names apart: without it "ab" with "c" would hash the same as "a"
  // with "bc".
  mix("\\");
  mix(instance);
  char text[32];
  std::snprintf(text, sizeof text, "7&%08x&0", hash);
  return text;
}

std::optional<RegistrationPlan> PlanRegistration(const std::string& rootText, const Registration& r,
                                                 std::string& error) {
  error.clear();
  if (!r.model || r.model->vidpid.empty() || r.model->hardwareId.empty()) {
    error = "the catalogue entry has no VIDPID or HardwareID";
    return std::nullopt;
  }
  if (r.portName.empty() || r.comPort.empty()) {
    error = "the port name and the serial device name must not be empty";
    return std::nullopt;
  }
  const std::string instance = SafeInstanceName(r.instance);
  const std::string prefix = ParentIdPrefixFor(r.model->vidpid, instance);
  const std::string usbKey = KeyPath({"SYSTEM\\CurrentControlSet\\Enum\\USB", r.model->vidpid, instance});
  // The empty root makes these paths relative to the tree; here KeyFolder serves as the check on
  // the model's names.
  const auto listKey = KeyFolder("", KeyPath({"SYSTEM\\ControlSet001\\Enum\\USB", r.model->vidpid, instance}));
  const auto usbFolder = KeyFolder("", usbKey);
  const auto usbParameters = KeyFolder("", KeyPath({usbKey, "Device Parameters"}));
  const auto printerFolder = KeyFolder(
      "", KeyPath({"SYSTEM\\CurrentControlSet\\Enum\\3DPrinter", r.model->hardwareId, prefix, "Device Parameters"}));
  if (!listKey || !usbFolder || !usbParameters || !printerFolder) {
    error = "the model's VIDPID or HardwareID does not make a valid key path";
    return std::nullopt;
  }

  // The configuration lives inside the tree; ConfigurationXML names it
  // relative to the system folder, as the library joins it.
  const auto templateText = ReadFileBytes(r.templatePath);
  if (!templateText) {
    error = "cannot read the configuration template '" + r.templatePath + "'";
    return std::nullopt;
  }
  std::error_code ec;
  // The tree need not exist yet: weakly_canonical resolves the part that does and normalises the
  // rest. Both folders are made absolute this way because lexically_relative only compares names.
  const fs::path root = fs::weakly_canonical(fs::absolute(rootText, ec), ec);
  const std::string configName = "MS3DPrint/" + ConfigFileName(r);
  const fs::path systemDir = fs::weakly_canonical(fs::absolute(r.systemDir, ec), ec);
  // With the tree at "/srv/tree" and the system folder at "/srv/sys" this gives
  // "../tree/MS3DPrint/X1-COM_3.xml".
  const std::string relative = (root / configName).lexically_relative(systemDir).generic_string();
  if (relative.empty()) {
    error = "the configuration cannot be named relative to the system folder '" + r.systemDir + "'";
    return std::nullopt;
  }
  // The added one is the terminator: 129 units pass, 130 are refused.
  if (Utf16Units(relative) + 1 > kPrinterValueUnits) {
    error = "the configuration path '" + relative + "' is longer than the 129 characters a device value may hold";
    return std::nullopt;
  }
  // The serial device name has a tighter limit, 31 units and the terminator.
  if (Utf16Units(r.portName) + 1 > kPrinterValueUnits || Utf16Units(r.comPort) + 1 > 32) {
    error = "the port name or the serial device name is too long for the device tree";
    return std::nullopt;
  }

  RegistrationPlan plan;
  plan.listFolder = *listKey;
  // The file gets a closing line feed that ReadTreeValue removes again; the shown text goes
  // without it.
  auto value = [&plan](const std::string& folder, const char* name, const std::string& text) {
    plan.values.push_back({folder + "/" + name, text + "\n", text});
  };
  value(*usbFolder, "ParentIdPrefix", prefix);
  value(*usbParameters, "PortName", r.comPort);
  value(*printerFolder, "PortName", r.portName);
  value(*printerFolder, "ConfigurationXML", relative);
  plan.configuration = {configName, *templateText, "(configuration from " + r.templatePath + ")"};
  return plan;
}

// The pointers lead into `plan`, which must stay alive and unchanged while they are used.
std::vector<const PlannedFile*> PlannedFiles(const RegistrationPlan& plan) {
  std::vector<const PlannedFile*> files;
  for (const auto& value : plan.values) files.push_back(&value);
  files.push_back(&plan.configuration);
  return files;
}

// Computes the printer key from model and instance just as PlanRegistration does, without reading
// the stored ParentIdPrefix.
std::optional<ExistingRegistration> FindExistingRegistration(const std::string& root, const Registration& r) {
  if (!r.model) return std::nullopt;
  const std::string instance = SafeInstanceName(r.instance);
  const std::string printerKey = KeyPath({"SYSTEM\\CurrentControlSet\\Enum\\3DPrinter", r.model->hardwareId,
                                          ParentIdPrefixFor(r.model->vidpid, instance), "Device Parameters"});
  const auto portName = ReadTreeValue(root, printerKey, "PortName");
  if (!portName) return std::nullopt;
  return ExistingRegistration{*portName};
}

// On failure the result holds what was written up to then, so a caller must judge success by
// `error`, not by the list.
std::vector<WrittenItem> RegisterPrinter(const std::string& root, const Registration& r, std::string& error) {
  std::vector<WrittenItem> written;
  // Planning comes before the tree is opened, so a refused registration or an unreadable template
  // changes nothing.
  const auto plan = PlanRegistration(root, r, error);
  if (!plan) return written;
  const auto writer = TreeWriter::Open(root, true, error);
  if (!writer) return written;
  const std::string base = writer->root() + "/";
  // This folder receives no file, so it has to be made explicitly.
  if (!writer->MakeFolders(plan->listFolder, 0755, error)) return written;
  written.push_back({base + plan->listFolder, "(the USB instance of " + r.model->model + ")"});
  for (const PlannedFile* file : PlannedFiles(*plan)) {
    if (!writer->WriteFile(file->path, file->bytes, error)) return written;
    written.push_back({base + file->path, file->shown});
  }
  return written;
}

}  // namespace jexprint
