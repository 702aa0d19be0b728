#include "job_start.h"

#include <atomic>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace jexprint::server {

namespace {

// The one answer of a start: from the worker, or from the timer. The timer
// is only touched on its strand.
struct StartWait {
  StartWait(boost::asio::any_io_executor executor, std::function<void(const StartOutcome&)> answer)
      : timer(executor), done(std::move(answer)) {}
  boost::asio::steady_timer timer;
  std::function<void(const StartOutcome&)> done;
  std::atomic<bool> answered{false};
  bool Claim() { return !answered.exchange(true); }
};

}  // namespace

void StartOnPrinter(ServerContext& context, PrinterWorker& worker, const SpoolJob& job,
                    std::function<void(const StartOutcome&)> done) {
  auto wait = std::make_shared<StartWait>(boost::asio::make_strand(context.network), std::move(done));
  const auto ticket = worker.StartJob(job, [wait](const StartOutcome& outcome) {
    boost::asio::post(wait->timer.get_executor(), [wait, outcome] {
      wait->timer.cancel();
      if (wait->Claim()) wait->done(outcome);
    });
  });
  if (!ticket) return;  // decided at once
  boost::asio::post(wait->timer.get_executor(), [wait, ticket, &worker] {
    if (wait->answered) return;
    wait->timer.expires_after(worker.timings().startWait);
    wait->timer.async_wait([wait, ticket, &worker](const boost::system::error_code& error) {
      if (error || !worker.WithdrawStart(ticket) || !wait->Claim()) return;
      wait->done({StartOutcome::Busy, "the printer on port " + worker.printer().portName + " did not get ready in time"});
    });
  });
}

int StatusOf(const StartOutcome& outcome) { return outcome.kind == StartOutcome::Stopping ? 503 : 409; }

}  // namespace jexprint::server
