// `jexprint queue`: the print server's queues, as lpq lists them. Only the
// print server queues jobs; without one there is no queue to show.
#include <ostream>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "hresult_text.h"
#include "json_lines.h"
#include "through_server.h"

namespace jexprint {

int RunQueue(const CommonOptions& common, const QueueOptions& options, Streams io) {
  if (const auto code = QueueThroughServer(common, options, io)) return *code;
  if (options.poolNames) return kExitOk;
  io.out << "No print server runs on this machine, so no job waits in a queue: only the print server "
            "(jexprint serve) keeps queues.\n";
  EmitJson(io, {{"event", "queue"}, {"server", nullptr}, {"queue", nlohmann::json::array()}});
  return kExitOk;
}

}  // namespace jexprint
