#pragma once
// Threads of their own for the spool's disk work on behalf of clients (an
// upload's writes and its sync, removing a job), so that a slow disk never
// holds up the network threads and the clients they serve.
#include <cstddef>
#include <functional>
#include <memory>

namespace jexprint::server {

class DiskWork {
 public:
  explicit DiskWork(std::size_t threads);
  ~DiskWork();
  DiskWork(const DiskWork&) = delete;
  DiskWork& operator=(const DiskWork&) = delete;
  // Runs `work` on one of the threads, from any thread.
  void Post(std::function<void()> work);
  // Waits for the work posted so far and ends the threads.
  void Stop();

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace jexprint::server
