/*
 * Hands tasks from the enqueuing thread to fixed workers through one deque under one mutex. Each
 * side waits on its own condition, and shutdown wakes both.
 */
#include "bounded_task_queue.h"

namespace jexprint::server {

BoundedTaskQueue::BoundedTaskQueue(std::size_t threads, std::size_t queueLength) : queueLength_(queueLength) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

BoundedTaskQueue::~BoundedTaskQueue() { shutdown(); }

void BoundedTaskQueue::enqueue(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return shutdown_ || tasks_.size() < queueLength_; });
  if (shutdown_) {
    // The task owns an accepted connection; serving it here closes it.
    lock.unlock();
    fn();
    return;
  }
  tasks_.push_back(std::move(fn));
  ready_.notify_one();
}

void BoundedTaskQueue::shutdown() {
  {
    std::lock_guard lock(mutex_);
    // A repeated call, such as the destructor's after an explicit shutdown, finds the threads
    // joined and returns. The lock ends before the joins, since workers need it to finish.
    if (shutdown_ && threads_.empty()) return;
    shutdown_ = true;
  }
  ready_.notify_all();
  room_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

void BoundedTaskQueue::Work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return shutdown_ || !tasks_.empty(); });
      // The wait ends with an empty queue only on shutdown, so tasks already queued still run
      // before a worker leaves.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    room_.notify_one();
    task();
  }
}

}  // namespace jexprint::server
