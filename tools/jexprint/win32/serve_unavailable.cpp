#include <ostream>

#include "hresult_text.h"
#include "serve_options.h"

namespace jexprint {

int RunServe(const CommonOptions&, const ServeOptions&, Streams io) {
  io.err << "jexprint: the print server runs on Linux only; on Windows the 3D print framework's spooler "
            "drives the printers.\n";
  return kExitFailure;
}

}  // namespace jexprint

#include "through_server.h"

namespace jexprint {

// No print server runs on Windows: every command works directly.
std::optional<int> PrintThroughServer(const CommonOptions&, const PrintOptions&, Streams) { return std::nullopt; }
std::optional<int> StatusThroughServer(const CommonOptions&, const PrinterOptions&, Streams) { return std::nullopt; }
std::optional<int> CancelThroughServer(const CommonOptions&, const PrinterOptions&, Streams) { return std::nullopt; }
std::optional<int> CapabilitiesThroughServer(const CommonOptions&, const CapabilitiesOptions&, Streams) {
  return std::nullopt;
}
std::optional<int> QueueThroughServer(const CommonOptions&, const QueueOptions&, Streams) { return std::nullopt; }
std::optional<int> CancelJobThroughServer(const CommonOptions&, const std::string&, Streams) { return std::nullopt; }
std::optional<int> StatusOfAllThroughServer(const CommonOptions&, Streams) { return std::nullopt; }

}  // namespace jexprint
