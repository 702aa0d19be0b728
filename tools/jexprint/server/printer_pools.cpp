/*
 * Turns the command line's pool text into specs, and specs into pools of served printers.
 * ParsePoolOption checks the form of one option and knows nothing of the printers; MakePools then
 * matches the ports to printers, or groups the printers by model when there are no specs. Both
 * ways end in PoolOf, which copies ids and port names, so a pool keeps no pointer into the printer
 * list. Nothing is shared between calls, and failures come back as a sentence in the caller's
 * error string.
 */
#include "printer_pools.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "spool.h"

namespace jexprint::server {

namespace {

bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The model the printers share, or empty when they differ.
std::string CommonModel(const std::vector<const ServedPrinter*>& printers) {
  if (printers.empty()) return {};
  for (const ServedPrinter* printer : printers)
    if (printer->model != printers.front()->model) return {};
  return printers.front()->model;
}

// Ids and port names are added in step, so the same index in both lists is the same printer.
PrinterPool PoolOf(const std::string& name, const std::vector<const ServedPrinter*>& printers, bool automatic) {
  PrinterPool pool;
  pool.name = name;
  pool.owner = PoolOwner(name);
  pool.automatic = automatic;
  pool.model = CommonModel(printers);
  for (const ServedPrinter* printer : printers) {
    pool.printerIds.push_back(printer->id);
    pool.portNames.push_back(printer->portName);
  }
  return pool;
}

}  // namespace

std::optional<PoolSpec> ParsePoolOption(std::string_view text, std::string& error) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) {
    error = "give the pool as NAME=PORT,PORT... (for example farm=ttyACM0,ttyACM1)";
    return std::nullopt;
  }
  PoolSpec spec;
  spec.name = Trimmed(text.substr(0, equals));
  // The name becomes a URL segment, where "." and ".." would be read as path steps.
  if (spec.name.empty() || spec.name == "." || spec.name == ".." ||
      !std::all_of(spec.name.begin(), spec.name.end(), IsNameCharacter)) {
    error = "the pool's name '" + spec.name + "' must be letters, digits, '.', '_' and '-' only";
    return std::nullopt;
  }
  std::string_view rest = text.substr(equals + 1);
  // Blank entries are skipped: "a, ,b," gives the ports a and b.
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string port = Trimmed(rest.substr(0, comma));
    if (!port.empty()) spec.ports.push_back(port);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (spec.ports.empty()) {
    error = "the pool '" + spec.name + "' names no printer's port";
    return std::nullopt;
  }
  return spec;
}

// A run of other characters becomes one dash, and none is kept at either end: "(X) 20 / Pro" gives
// "x-20-pro".
std::string PoolNameForModel(const std::string& model) {
  std::string name;
  for (const char c : model) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    else if (!name.empty() && name.back() != '-')
      name.push_back('-');
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  return name.empty() ? "printers" : name;
}

std::vector<PrinterPool> MakePools(const std::vector<PoolSpec>& specs, const std::vector<ServedPrinter>& printers,
                                   std::string& error) {
  std::vector<PrinterPool> pools;
  error.clear();
  if (specs.empty()) {
    // One pool per model of two or more printers, in the order the models come.
    std::vector<std::string> models;
    std::map<std::string, std::vector<const ServedPrinter*>> byModel;
    for (const ServedPrinter& printer : printers) {
      if (printer.model.empty()) continue;
      // Tested before byModel[] creates the entry, so a model is listed once, at its first
      // printer.
      if (!byModel.count(printer.model)) models.push_back(printer.model);
      byModel[printer.model].push_back(&printer);
    }
    std::set<std::string> names;
    for (const std::string& model : models) {
      if (byModel[model].size() < 2) continue;
      std::string name = PoolNameForModel(model);
      // Different models can reduce to one name: "M 1" and "M-1" both give "m-1", so the second
      // pool becomes "m-1-2".
      for (int n = 2; names.count(name); ++n) name = PoolNameForModel(model) + "-" + std::to_string(n);
      names.insert(name);
      pools.push_back(PoolOf(name, byModel[model], true));
    }
    return pools;
  }
  std::set<std::string> names;
  for (const PoolSpec& spec : specs) {
    // Compared in lower case, so "Farm" and "farm" are the same pool, though the pool keeps the
    // spelling given. An error drops the pools already built.
    if (!names.insert(Lower(spec.name)).second) {
      error = "the pool '" + spec.name + "' is named twice";
      return {};
    }
    std::vector<const ServedPrinter*> members;
    for (const std::string& port : spec.ports) {
      // The port name matches in any case, the printer's id only exactly.
      const auto found = std::find_if(printers.begin(), printers.end(), [&](const ServedPrinter& printer) {
        return Lower(printer.portName) == Lower(port) || printer.id == port;
      });
      if (found == printers.end()) {
        error = "the pool '" + spec.name + "' names the port " + port + ", and no printer on that port is served";
        return {};
      }
      // Compares the printers' addresses, not the text, so a printer given once by port name and
      // once by id is also caught.
      if (std::find(members.begin(), members.end(), &*found) != members.end()) {
        error = "the pool '" + spec.name + "' names the port " + port + " twice";
        return {};
      }
      members.push_back(&*found);
    }
    pools.push_back(PoolOf(spec.name, members, false));
  }
  return pools;
}

}  // namespace jexprint::server
