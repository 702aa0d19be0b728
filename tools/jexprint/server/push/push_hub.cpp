/*
 * Connects the printers' workers to the push sockets. Each printer has a channel with its last
 * snapshot, event detector, newest state and subscribers. Snapshots, announcements, name changes,
 * finished estimates and the tick all run on `strand_` and end in Publish, so channels need no
 * lock of their own there. `mutex_` guards just what is also read from elsewhere: the newest
 * states and the estimates. Slow file reading goes to the disk queue and comes back to the strand.
 */
#include "push/push_hub.h"

#include <boost/asio/post.hpp>

#include "api_json.h"
#include "epoch_seconds.h"

namespace jexprint::server {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr std::size_t kEstimatesKept = 64;
constexpr auto kTick = std::chrono::seconds(1);

bool SameState(const PushFeed::State& a, const PushFeed::State& b) { return a == b || (a && b && *a == *b); }

}  // namespace

PushHub::PushHub(ServerContext& context, asio::io_context& io)
    : context_(context), strand_(asio::make_strand(io)), clock_(strand_) {
  // Channels are made from the workers present now; Subscribe and Announce ignore a printer id
  // that has none.
  for (const auto& worker : context.workers) {
    Channel& channel = channels_[worker->printer().id];
    channel.worker = worker.get();
    channel.detector.emplace(worker->printer());
  }
}

void PushHub::Start() {
  for (auto& [id, channel] : channels_) {
    // The observer keeps this address, so the entries of `channels_` must stay in place while
    // workers report.
    Channel* target = &channel;
    // Under the worker's lock: a copy, handed to the strand in the order of
    // the changes. The capability text is large and not pushed.
    channel.worker->SetObserver([this, target](const PrinterSnapshot& snapshot) {
      auto copy = std::make_shared<PrinterSnapshot>(snapshot);
      copy->capabilitiesXml.clear();
      // The strand runs handlers one at a time in the order posted, which the detector relies on
      // to compare neighbouring snapshots.
      asio::post(strand_, [this, target, copy = std::shared_ptr<const PrinterSnapshot>(std::move(copy))]() mutable {
        OnSnapshot(*target, std::move(copy));
      });
    });
  }
  asio::post(strand_, [this] { Tick(); });
}

void PushHub::Stop() {
  asio::post(strand_, [this] {
    // Cancelling alone is not enough: a wait that has already finished runs its handler without an
    // error, and Tick would start the clock again.
    stopped_ = true;
    clock_.cancel();
  });
}

void PushHub::Tick() {
  if (stopped_) return;
  // While a job runs the time printed counts up.
  for (auto& [id, channel] : channels_)
    if (channel.last && channel.last->Running()) Publish(channel, {});
  clock_.expires_after(kTick);
  clock_.async_wait([this](const boost::system::error_code& error) {
    if (!error) Tick();
  });
}

PushTicket PushHub::Admit() {
  // fetch_add returns the count before this socket. With a limit of 2, the third caller reads 2,
  // takes its own count back and gets no ticket.
  if (open_->fetch_add(1) >= context_.limits.maxPushSockets) {
    open_->fetch_sub(1);
    return nullptr;
  }
  const auto open = open_;
  // The ticket's deleter gives the place back; its own copy of `open` keeps the counter alive even
  // if the ticket outlives the hub.
  return PushTicket(open.get(), [open](void*) { open->fetch_sub(1); });
}

void PushHub::Subscribe(const std::string& printerId, std::weak_ptr<PushSubscriber> subscriber) {
  asio::post(strand_, [this, printerId, subscriber = std::move(subscriber)] {
    const auto it = channels_.find(printerId);
    if (it == channels_.end()) return;
    it->second.subscribers.push_back(subscriber);
    // Adding and first delivery happen in one strand handler, so no Publish can fall between them
    // and no state is missed or overtaken.
    if (const auto socket = subscriber.lock()) socket->Deliver({}, Latest(printerId));
  });
}

PushFeed::State PushHub::Latest(const std::string& printerId) const {
  std::lock_guard lock(mutex_);
  const auto it = channels_.find(printerId);
  return it == channels_.end() ? nullptr : it->second.state;
}

void PushHub::Announce(const std::string& printerId, const PushEvent& event) {
  auto message = std::make_shared<const json>(EventMessage(event));
  asio::post(strand_, [this, printerId, message] {
    const auto it = channels_.find(printerId);
    if (it != channels_.end()) Publish(it->second, {message});
  });
}

void PushHub::NamesChanged() {
  asio::post(strand_, [this] {
    // Publish compares each new state with the last one, so channels whose state stays the same
    // send nothing.
    for (auto& [id, channel] : channels_) Publish(channel, {});
  });
}

std::optional<SlicerEstimate> PushHub::EstimateLocked(const std::string& jobId) const {
  const auto it = estimates_.find(jobId);
  // The result is nullopt both for a job never read and for one read without an estimate;
  // OnSnapshot tells them apart with count().
  return it == estimates_.end() ? std::nullopt : it->second;
}

std::optional<SlicerEstimate> PushHub::EstimateOf(const std::string& jobId) const {
  std::lock_guard lock(mutex_);
  return EstimateLocked(jobId);
}

ServerIdentity PushHub::Identity() const {
  return MakeServerIdentity(VersionJson()["server"].get<std::string>(), JEXPRINT_SERVER_VERSION,
                            context_.displayNames.Text());
}

void PushHub::OnSnapshot(Channel& channel, std::shared_ptr<const PrinterSnapshot> snapshot) {
  channel.last = std::move(snapshot);
  const PrinterSnapshot& now = *channel.last;
  std::optional<double> seconds;
  if (now.job) {
    bool known = false;
    {
      std::lock_guard lock(mutex_);
      known = estimates_.count(now.job->id) > 0;
      if (const auto estimate = EstimateLocked(now.job->id)) seconds = estimate->printSeconds;
    }
    if (!known) ReadEstimate(channel, now.job->id);
  }
  std::vector<std::shared_ptr<const json>> events;
  // The detector sees every snapshot, even one whose state turns out unchanged. A new job's first
  // look has no estimate yet, as reading it has only just been asked for.
  for (const PushEvent& event : channel.detector->Observe(now, seconds))
    events.push_back(std::make_shared<const json>(EventMessage(event)));
  Publish(channel, std::move(events));
}

void PushHub::ReadEstimate(Channel& channel, const std::string& jobId) {
  {
    // Marked as read (with no estimate yet), so that it is read once.
    std::lock_guard lock(mutex_);
    estimates_[jobId] = std::nullopt;
    estimateOrder_.push_back(jobId);
    // The 65th job pushes out the one read first. Should that job show up again, it counts as not
    // known and is read anew.
    while (estimateOrder_.size() > kEstimatesKept) {
      estimates_.erase(estimateOrder_.front());
      estimateOrder_.pop_front();
    }
  }
  const std::string printerId = channel.worker->printer().id;
  Channel* target = &channel;
  context_.disk.Post([this, target, printerId, jobId] {
    const auto job = context_.spool.Get(printerId, jobId);
    // On this and the other early returns the mark stays, so a job without a usable estimate is
    // not read again at each snapshot.
    if (!job) return;
    std::string error;
    const auto estimate = ReadSlicerEstimate(job->JobFile(), error);
    if (!estimate || estimate->empty()) return;
    asio::post(strand_, [this, target, jobId, estimate] {
      {
        std::lock_guard lock(mutex_);
        const auto it = estimates_.find(jobId);
        // The job may have been pushed out while the disk was busy; its late estimate is then
        // dropped, not put back outside `estimateOrder_`.
        if (it == estimates_.end()) return;
        it->second = estimate;
      }
      // Sends the state again with the estimate, unless the printer has moved on to another job.
      if (target->last && target->last->job && target->last->job->id == jobId) Publish(*target, {});
    });
  });
}

void PushHub::Publish(Channel& channel, std::vector<std::shared_ptr<const json>> events) {
  if (!channel.last) {
    if (events.empty()) return;
  }
  PushFeed::State state;
  if (channel.last) {
    const PrinterSnapshot& snapshot = *channel.last;
    std::optional<SlicerEstimate> estimate;
    // EstimateOf locks `mutex_` itself, so the state is built before the block below takes it.
    if (snapshot.job) estimate = EstimateOf(snapshot.job->id);
    const ServedPrinter& printer = channel.worker->printer();
    state = std::make_shared<const json>(StatePayload(
        StateView{printer, snapshot, estimate, EpochSeconds(), context_.displayNames.Get(printer.id)}));
  }
  {
    std::lock_guard lock(mutex_);
    // Events go out even beside an unchanged state; without events, an equal state is not
    // delivered again.
    if (events.empty() && SameState(state, channel.state)) return;
    if (state) channel.state = state;
    else state = channel.state;
  }
  auto& subscribers = channel.subscribers;
  for (auto it = subscribers.begin(); it != subscribers.end();) {
    if (const auto socket = it->lock()) {
      socket->Deliver(events, state);
      ++it;
    } else {
      // This is where closed sockets leave the list: their weak pointer no longer locks.
      it = subscribers.erase(it);
    }
  }
}

void AnnounceUpload(ServerContext& context, const std::string& printerId, const std::string& name, bool select,
                    bool print, bool effectiveSelect, bool effectivePrint) {
  if (!context.push) return;
  // Both are posted from the same thread, so the strand keeps FileAdded ahead of Upload.
  context.push->Announce(printerId, FileAddedEvent(name));
  context.push->Announce(printerId, UploadEvent(name, select, print, effectiveSelect, effectivePrint));
}

void AnnounceRemoved(ServerContext& context, const std::string& printerId, const std::string& name) {
  if (context.push) context.push->Announce(printerId, FileRemovedEvent(name));
}

}  // namespace jexprint::server
