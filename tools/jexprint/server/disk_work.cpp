/*
 * Hands each posted function to a fixed set of threads; the destructor joins them through Stop, so
 * work still queued is run before the pool goes.
 */
#include "disk_work.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace jexprint::server {

struct DiskWork::Pool {
  explicit Pool(std::size_t count) : threads(count) {}
  boost::asio::thread_pool threads;
};

DiskWork::DiskWork(std::size_t threads) : pool_(std::make_unique<Pool>(threads)) {}

DiskWork::~DiskWork() { Stop(); }

void DiskWork::Post(std::function<void()> work) { boost::asio::post(pool_->threads, std::move(work)); }

void DiskWork::Stop() { pool_->threads.join(); }

}  // namespace jexprint::server
