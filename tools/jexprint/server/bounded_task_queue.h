#pragma once
// The HTTP server's connections are served by a fixed number of threads
// from a queue of fixed length. When both are full the accepting thread
// waits, so further clients wait in the kernel's listen backlog instead of
// costing the server threads, memory or descriptors.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace jexprint::server {

class BoundedTaskQueue : public httplib::TaskQueue {
 public:
  BoundedTaskQueue(std::size_t threads, std::size_t queueLength);
  ~BoundedTaskQueue() override;
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  void Work();

  const std::size_t queueLength_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a task waits
  std::condition_variable room_;   // the queue has room
  std::deque<std::function<void()>> tasks_;
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace jexprint::server
