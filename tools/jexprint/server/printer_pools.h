#pragma once
// Printer pools: printers that take jobs from one queue, as the classes of
// the operating system's spoolers do. A pool is named on the command line
// (`--pool NAME=PORT,PORT...`), or, when none is, the printers of each model
// that has two or more form one, named after the model. A job sent to a
// pool goes to the first of its printers that is free and passes the
// pre-flight check, or waits in the pool's queue.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printer_registry.h"

namespace jexprint::server {

struct PoolSpec {
  std::string name;
  std::vector<std::string> ports;  // port names as given
};

struct PrinterPool {
  std::string name;                     // the URL segment under /pools/
  std::string owner;                    // its jobs' owner in the spool (PoolOwner)
  std::vector<std::string> printerIds;  // in the order given: the first free one takes a job
  std::vector<std::string> portNames;
  std::string model;                    // the printers' model, or empty when they differ
  bool automatic = false;               // made for a model, not named on the command line
};

// "NAME=PORT,PORT...": a name of letters, digits, '.', '_' and '-', and at
// least one port name. nullopt with the reason in `error`.
std::optional<PoolSpec> ParsePoolOption(std::string_view text, std::string& error);

// The name of a model's own pool: "Tamber M1" is "tamber-m1".
std::string PoolNameForModel(const std::string& model);

// The pools of `specs` among the served printers (port names matched
// ignoring case, as the library matches them), or with no specs one pool
// per model of two or more printers. Empty `error` on success; a port that
// no served printer has, a pool named twice or a port named twice in one
// pool is an error.
std::vector<PrinterPool> MakePools(const std::vector<PoolSpec>& specs, const std::vector<ServedPrinter>& printers,
                                   std::string& error);

}  // namespace jexprint::server
