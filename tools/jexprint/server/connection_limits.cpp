/*
 * Counts the open connections, in all and per address, under one mutex and hands out a slot for
 * each one admitted. When the last copy of a slot goes, its shared Held gives the count back
 * through Release. A refusal goes to Refused, which logs the first and starts a timer whose
 * handler logs how many followed. The object must be owned by a shared_ptr, because slots and
 * timer reach it through weak_from_this.
 */
#include "connection_limits.h"

namespace jexprint::server {

struct ConnectionSlot::Held {
  std::weak_ptr<ConnectionLimits> limits;
  std::string address;
  ~Held() {
    // A slot may outlive the limits; the weak pointer then locks to null and there is no count
    // left to give back.
    if (const auto owner = limits.lock()) owner->Release(address);
  }
};

ConnectionLimits::ConnectionLimits(boost::asio::any_io_executor executor, CapSettings caps, ServerLog& log)
    : caps_(std::move(caps)), log_(log), burstTimer_(executor) {}

std::size_t ConnectionLimits::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::optional<ConnectionSlot> ConnectionLimits::Admit(const std::string& address) {
  std::string refusal;
  {
    std::lock_guard lock(mutex_);
    // The lookup creates an entry of 0 for a new address. If the connection is refused, that entry
    // is erased again below, so refused addresses do not make the map grow.
    std::size_t& fromAddress = perAddress_[address];
    if (open_ >= caps_.total) {
      refusal = "refused a " + caps_.what + " connection from " + address + ": " + std::to_string(open_) +
                " connections are open, the most the server takes (--max-connections)";
    } else if (fromAddress >= caps_.perAddress) {
      refusal = "refused a " + caps_.what + " connection from " + address + ": it has " +
                std::to_string(fromAddress) + " connections open, the most one address may have " +
                "(--max-connections-per-address)";
    } else {
      ++open_;
      ++fromAddress;
      ConnectionSlot slot;
      slot.held_ = std::make_shared<ConnectionSlot::Held>();
      slot.held_->limits = weak_from_this();
      slot.held_->address = address;
      return slot;
    }
    if (fromAddress == 0) perAddress_.erase(address);
  }
  // Refused locks the same mutex, which is not recursive, so it is called only after the block
  // above has released it.
  Refused(refusal);
  return std::nullopt;
}

void ConnectionLimits::Release(const std::string& address) {
  std::lock_guard lock(mutex_);
  --open_;
  const auto it = perAddress_.find(address);
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

void ConnectionLimits::Refused(const std::string& why) {
  std::lock_guard lock(mutex_);
  if (inBurst_) {
    ++refusedInBurst_;
    return;
  }
  inBurst_ = true;
  refusedInBurst_ = 0;
  log_.Line(why + "; further refusals in the next " + std::to_string(caps_.burst.count()) +
            " s are counted in one line");
  burstTimer_.expires_after(caps_.burst);
  burstTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    const auto self = weak.lock();
    if (error || !self) return;
    std::lock_guard held(self->mutex_);
    if (self->refusedInBurst_ > 0)
      self->log_.Line("refused " + std::to_string(self->refusedInBurst_) + " more " + self->caps_.what +
                      " connections in " + std::to_string(self->caps_.burst.count()) + " s (the connection limits)");
    self->inBurst_ = false;
  });
}

}  // namespace jexprint::server
