#pragma once
// The tool's own access to the device tree folder (JEX_DEVICE_TREE): a key is
// a folder at the key's path with "\" read as "/", a text value a file in it.
// Used by `list` to show the registered printers and by `setup` to register
// one; the library does its own reading.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_file.h"

namespace jexprint {

// A key path ("SYSTEM\...\Device Parameters") below `root` as a folder, or
// nullopt when a part of it is empty, "." or ".." (it would leave the tree).
std::optional<std::string> KeyFolder(const std::string& root, std::string_view keyPath);
// A text value; one trailing line feed is not part of it.
std::optional<std::string> ReadTreeValue(const std::string& root, std::string_view keyPath, std::string_view name);
// Subkey names in byte order.
std::vector<std::string> ListSubkeys(const std::string& root, std::string_view keyPath);

struct RegisteredPrinter {
  const CatalogueModel* model = nullptr;
  std::string instance;       // the USB instance name
  std::string portName;       // the 3DPrinter device's PortName: what `print --port` takes
  std::string comPort;        // the USB instance's PortName: the serial device ("ttyACM0")
  std::string configuration;  // ConfigurationXML as stored
};

// Every USB instance of every catalogue model that carries a 3DPrinter device
// with a PortName, in catalogue order, then instance order.
std::vector<RegisteredPrinter> ListRegisteredPrinters(const std::string& root,
                                                      const std::vector<CatalogueModel>& models);

// What `setup` registers for one attached printer.
struct Registration {
  const CatalogueModel* model = nullptr;
  std::string instance;      // the USB instance name (made safe by SafeInstanceName)
  std::string comPort;       // the serial device's name for the library ("ttyACM0", "pts/4")
  std::string portName;      // the printer's port name; the host passes it to InitializePrint
  std::string templatePath;  // the configuration template to copy
  std::string systemDir;     // the folder ConfigurationXML is relative to
};

struct WrittenItem {
  std::string path;   // the file or folder written
  std::string value;  // the value, or a note ("configuration from <template>")
};

// What a registration writes, every path relative to the tree's root with
// '/' between the parts: the USB instance with its ParentIdPrefix and
// PortName, the 3DPrinter device with PortName and ConfigurationXML, and the
// configuration file in the tree's MS3DPrint folder.
struct PlannedFile {
  std::string path;
  std::string bytes;  // what the file receives
  std::string shown;  // what the output shows for it
};
struct RegistrationPlan {
  std::string listFolder;  // the USB instance below ControlSet001, a folder only
  std::vector<PlannedFile> values;
  PlannedFile configuration;
};
// Every file of the plan in the order they are written: the values, then the
// configuration.
std::vector<const PlannedFile*> PlannedFiles(const RegistrationPlan& plan);
// Checks the registration and reads the template; writes nothing. `root` is
// the tree's folder (absolute or relative to the working folder).
std::optional<RegistrationPlan> PlanRegistration(const std::string& root, const Registration& registration,
                                                 std::string& error);

// A registration that the tree holds already for the same USB instance.
struct ExistingRegistration {
  std::string portName;  // its 3DPrinter device's PortName
};
std::optional<ExistingRegistration> FindExistingRegistration(const std::string& root, const Registration& registration);

// Writes the registration below `root` (tree_writer.h: no links followed,
// every file replaced by a rename), configuration included. Writes nothing
// outside `root`. Empty `error` on success.
std::vector<WrittenItem> RegisterPrinter(const std::string& root, const Registration& registration,
                                         std::string& error);

// A USB instance name that is safe as one folder name.
std::string SafeInstanceName(std::string_view raw);
// The ParentIdPrefix of an instance: stable for the same model and instance.
std::string ParentIdPrefixFor(std::string_view vidpid, std::string_view instance);

}  // namespace jexprint
