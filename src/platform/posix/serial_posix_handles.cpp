// The serial handle table.
#include "platform/posix/serial_posix_handles.h"

#include <unistd.h>

namespace jex::platform::posix_serial {

namespace {

// Gives out handles for shared objects and turns handles back into those objects. Add puts an
// object into a freed or new slot and packs the slot number and generation into the handle. Decode
// checks such a value, and both Find, on which the typed lookups rest, and Remove go through it.
// Nothing here takes the mutex, so the caller must hold it around each call. A reference got from
// a lookup keeps the object alive, and its descriptors open, even after Remove.
constexpr uint32_t kSlotLimit = 0xFFFF;  // slot numbers 1..0xFFFF in the low half

// Slot 3 in its first generation gives 0x00010003. The index is stored plus one, so even index 0
// has a nonzero low half.
uintptr_t MakeValue(uint32_t index, uint16_t generation) {
  return (static_cast<uintptr_t>(generation) << 16) | (index + 1);
}

}  // namespace

Event::~Event() { close(fd); }

Port::~Port() {
  close(fd);
  close(wakeFd);
}

bool HandleTable::Decode(Handle handle, uint32_t* index) const {
  auto value = reinterpret_cast<uintptr_t>(handle);
  // Larger values must stop here: the 16-bit cast of the generation below would drop their upper
  // bits and could let them match.
  if (value == 0 || value > 0xFFFFFFFFu) return false;
  uint32_t slot = static_cast<uint32_t>(value & 0xFFFFu);
  if (slot == 0 || slot > slots_.size()) return false;
  const Slot& s = slots_[slot - 1];
  if (!s.object || s.generation != static_cast<uint16_t>(value >> 16)) return false;
  *index = slot - 1;
  return true;
}

Handle HandleTable::Add(std::shared_ptr<Object> object) {
  uint32_t index;
  if (!free_.empty()) {
    index = free_.front();
    free_.pop_front();
  } else if (slots_.size() < kSlotLimit) {
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  } else {
    return nullptr;
  }
  Slot& slot = slots_[index];
  slot.object = std::move(object);
  return reinterpret_cast<Handle>(MakeValue(index, slot.generation));
}

std::shared_ptr<Object> HandleTable::Find(Handle handle) const {
  uint32_t index;
  return Decode(handle, &index) ? slots_[index].object : nullptr;
}

std::shared_ptr<Port> HandleTable::FindPort(Handle handle) const {
  std::shared_ptr<Object> object = Find(handle);
  if (!object || object->kind != Object::Kind::Port) return nullptr;
  return std::static_pointer_cast<Port>(object);
}

std::shared_ptr<Event> HandleTable::FindEvent(Handle handle) const {
  std::shared_ptr<Object> object = Find(handle);
  if (!object || object->kind != Object::Kind::Event) return nullptr;
  return std::static_pointer_cast<Event>(object);
}

std::shared_ptr<Object> HandleTable::Remove(Handle handle) {
  uint32_t index;
  if (!Decode(handle, &index)) return nullptr;
  Slot& slot = slots_[index];
  std::shared_ptr<Object> object = std::move(slot.object);
  slot.object.reset();
  // This step makes old handles fail in Decode: 0x00010003 no longer matches once slot 3 is at
  // generation 2. After 0xFFFF the count goes on at 1.
  if (++slot.generation == 0) slot.generation = 1;
  free_.push_back(index);
  return object;
}

std::vector<std::shared_ptr<Port>> HandleTable::BusyPorts() const {
  std::vector<std::shared_ptr<Port>> busy;
  for (const Slot& slot : slots_) {
    if (!slot.object || slot.object->kind != Object::Kind::Port) continue;
    auto port = std::static_pointer_cast<Port>(slot.object);
    if (port->read || port->write) busy.push_back(std::move(port));
  }
  return busy;
}

}  // namespace jex::platform::posix_serial
