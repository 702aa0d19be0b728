#pragma once
// The printers' state on its way to the push sockets, in Moonraker's shape:
// each printer's worker hands every change of its state to the hub, which
// runs on a strand of the network threads. There the change is compared with
// the one before (printer_events.h: the events it makes), the state payload
// is built once for all sockets of the printer (push_messages.h), and both
// are handed to each socket, whose own feed (push_feed.h) decides what to
// write and when. Nothing here waits for a socket: a socket that falls
// behind is closed by the limits of its feed. While a job runs the payload
// is built again every second, so that the time printed counts up. The routes
// announce the file events (Upload, FileAdded, FileRemoved). The slicer's
// estimate of each job that starts is read once, on the disk threads, and
// kept for /api/job and the messages.
#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "push/printer_events.h"
#include "push/push_feed.h"
#include "push/push_messages.h"
#include "server_context.h"
#include "slicer_estimate.h"

namespace jexprint::server {

// What a push socket gets from the hub. Called on the hub's strand: the
// socket hands it on to its own strand and returns.
class PushSubscriber {
 public:
  virtual ~PushSubscriber() = default;
  // Event messages (oldest first) and the printer's newest state payload.
  virtual void Deliver(std::vector<std::shared_ptr<const nlohmann::json>> events, PushFeed::State state) = 0;
};

// One push socket's place under the cap on push sockets; given back when the
// last copy goes.
using PushTicket = std::shared_ptr<void>;

class PushHub {
 public:
  PushHub(ServerContext& context, boost::asio::io_context& io);
  PushHub(const PushHub&) = delete;
  PushHub& operator=(const PushHub&) = delete;

  // Hooks every worker (before the workers start) and starts the hub's clock.
  void Start();
  // Ends the clock; what is still posted is dropped with the executor.
  void Stop();

  // A place for one more push socket; null when the cap is reached.
  PushTicket Admit();
  std::size_t openSockets() const { return *open_; }

  // From any thread: the socket gets the printer's states and events from
  // now on, the newest state at once.
  void Subscribe(const std::string& printerId, std::weak_ptr<PushSubscriber> subscriber);
  // The printer's newest state payload; null before the first look.
  PushFeed::State Latest(const std::string& printerId) const;
  // An event of a route, for every socket of the printer (any thread).
  void Announce(const std::string& printerId, const PushEvent& event);
  // The display names changed: every printer's state is built again.
  void NamesChanged();

  // The slicer's estimate of a job the hub has seen start; nullopt while
  // none is known (not read yet, or the job has none).
  std::optional<SlicerEstimate> EstimateOf(const std::string& jobId) const;
  // What `connected` says of the server.
  ServerIdentity Identity() const;

 private:
  struct Channel {
    PrinterWorker* worker = nullptr;
    std::optional<PrinterEventDetector> detector;
    std::shared_ptr<const PrinterSnapshot> last;  // the last state the worker gave
    PushFeed::State state;                        // the payload of `last`; under mutex_
    std::vector<std::weak_ptr<PushSubscriber>> subscribers;
  };

  void OnSnapshot(Channel& channel, std::shared_ptr<const PrinterSnapshot> snapshot);
  // Builds the state again and hands it, with `events`, to every socket.
  void Publish(Channel& channel, std::vector<std::shared_ptr<const nlohmann::json>> events);
  void ReadEstimate(Channel& channel, const std::string& jobId);
  std::optional<SlicerEstimate> EstimateLocked(const std::string& jobId) const;
  void Tick();

  ServerContext& context_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer clock_;
  std::map<std::string, Channel> channels_;  // by printer id; the set is fixed at construction
  mutable std::mutex mutex_;
  // The estimates of the jobs seen, newest last (bounded).
  std::map<std::string, std::optional<SlicerEstimate>> estimates_;
  std::deque<std::string> estimateOrder_;
  // Shared with the tickets: a socket may outlive the hub at the end.
  std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
  bool stopped_ = false;
};

// The Upload route's events, in OctoPrint's order: FileAdded, then Upload.
void AnnounceUpload(ServerContext& context, const std::string& printerId, const std::string& name, bool select,
                    bool print, bool effectiveSelect, bool effectivePrint);
// A removed stored job: FileRemoved.
void AnnounceRemoved(ServerContext& context, const std::string& printerId, const std::string& name);

}  // namespace jexprint::server
