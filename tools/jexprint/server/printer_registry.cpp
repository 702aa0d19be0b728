/*
 * Turns the device tree's registrations into the list of printers to serve. Each one is filled
 * from its catalogue model and registered port, then overridden by its own configuration file, and
 * last given an id that is unique in the list. A catalogue that cannot be read ends the search
 * with an error, while a configuration that cannot be read leaves the registered values standing.
 */
#include "printer_registry.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "catalogue_file.h"
#include "device_tree_dir.h"
#include "safe_name.h"

namespace jexprint::server {

namespace {

// A plain text search for the first exact "<tag>": an opening tag with attributes is not found. A
// missing element, a missing closing tag and a blank value all give an empty string.
std::string ElementText(const std::string& xml, const std::string& tag) {
  const auto open = xml.find("<" + tag + ">");
  if (open == std::string::npos) return {};
  const auto start = open + tag.size() + 2;
  const auto close = xml.find("</" + tag + ">", start);
  if (close == std::string::npos) return {};
  std::string value = xml.substr(start, close - start);
  value.erase(0, value.find_first_not_of(" \t\r\n"));
  // For a blank value the line above has erased everything; the search then returns npos, and npos
  // + 1 wraps to 0, a valid position in an empty string.
  value.erase(value.find_last_not_of(" \t\r\n") + 1);
  return value;
}

// The configuration's own <comport> and <baudrate> win over the registration,
// as they do in the library.
void ApplyConfiguration(const SettingsPaths& paths, const std::string& relative, ServedPrinter& printer) {
  std::string path = relative;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path[0] != '/') path = paths.systemDir + "/" + path;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  const std::string comport = ElementText(xml, "comport");
  if (!comport.empty()) printer.device = comport[0] == '/' ? comport : "/dev/" + comport;
  const std::string baud = ElementText(xml, "baudrate");
  // Digits only, and at most eight of them, so stoi cannot throw: 99999999 still fits an int. Any
  // other text keeps the rate already set.
  if (!baud.empty() && baud.find_first_not_of("0123456789") == std::string::npos && baud.size() < 9)
    printer.baudRate = std::stoi(baud);
}

}  // namespace

std::vector<ServedPrinter> FindServedPrinters(const SettingsPaths& paths, std::string& error) {
  std::vector<ServedPrinter> served;
  const auto catalogue = ReadCatalogueFile(CataloguePath(paths));
  if (!catalogue) {
    error = "cannot read the catalogue '" + CataloguePath(paths) + "'";
    return served;
  }
  std::set<std::string> ids;
  std::set<std::string> ports;
  for (const auto& printer : ListRegisteredPrinters(paths.deviceTree, *catalogue)) {
    std::string lowerPort = printer.portName;
    std::transform(lowerPort.begin(), lowerPort.end(), lowerPort.begin(), ::tolower);
    // The library takes the first registration of a port name (ignoring case).
    if (!ports.insert(lowerPort).second) continue;
    ServedPrinter entry;
    entry.portName = printer.portName;
    entry.model = printer.model ? printer.model->model : "";
    entry.professional = printer.model && printer.model->isProfessional;
    entry.extruders = printer.model && IsTwoExtruderModel(*printer.model) ? 2 : 1;
    if (!printer.comPort.empty())
      entry.device = printer.comPort[0] == '/' ? printer.comPort : "/dev/" + printer.comPort;
    ApplyConfiguration(paths, printer.configuration, entry);
    std::string id = PrinterIdFor(printer.portName);
    // Port names that give the same id are told apart by order: the first keeps it, the next gets
    // "-2", then "-3". Each candidate is tested again, because a suffixed id may itself be taken.
    for (int n = 2; ids.count(id); ++n) id = PrinterIdFor(printer.portName) + "-" + std::to_string(n);
    ids.insert(id);
    entry.id = id;
    served.push_back(std::move(entry));
  }
  return served;
}

}  // namespace jexprint::server
