/*
 * Looks up a printer's worker by scanning the list, and keeps one selected job id per printer
 * behind a mutex, so that handlers on different threads may set and read it.
 */
#include "server_context.h"

namespace jexprint::server {

PrinterWorker* ServerContext::Find(const std::string& id) const {
  for (const auto& worker : workers)
    if (worker->printer().id == id) return worker.get();
  return nullptr;
}

void ServerContext::Select(const std::string& printerId, const std::string& jobId) {
  std::lock_guard lock(selectionMutex_);
  selected_[printerId] = jobId;
}

std::string ServerContext::Selected(const std::string& printerId) const {
  std::lock_guard lock(selectionMutex_);
  const auto it = selected_.find(printerId);
  return it == selected_.end() ? std::string() : it->second;
}

}  // namespace jexprint::server
