/*
 * Routes a port access through a two-level table: block_of_ turns the high byte of the port into a
 * block number, and the slot in that block holds the device's ops, opaque pointer and cost.
 * Mapping calls make blocks on demand, while reads and writes only look slots up. A mapping call
 * takes a new change number even when it alters no slot, so an equal number means an equal map,
 * but a new number need not mean a different one.
 */
#include "sim/port_bus.h"

#include <atomic>

namespace sim {

namespace {

// Changes are numbered across every bus of the process, so that two maps
// reached by different changes never share a number.
uint64_t NewChange() {
  // Counting starts at 1, which leaves 0 to the bus as constructed.
  static std::atomic<uint64_t> changes{0};
  return ++changes;
}

}  // namespace

const PortBus::Slot PortBus::kUnclaimed{};

PortBus::PortBus() { Clear(); }

void PortBus::Clear() {
  block_of_.fill(0);
  blocks_.clear();
  changes_ = 0;  // every bus as constructed is the same
}

// The reference holds until the next new block, since growing blocks_ may move its storage.
PortBus::Slot& PortBus::ClaimSlot(uint16_t port) {
  uint16_t& block = block_of_[port / kBlockPorts];
  if (block == 0) {
    blocks_.emplace_back();
    block = static_cast<uint16_t>(blocks_.size());
  }
  return blocks_[block - 1][port % kBlockPorts];
}

void PortBus::Map(uint16_t first, uint32_t count, const PortOps* ops, void* opaque, CostClass cost) {
  changes_ = NewChange();
  // The sum is 32 bits wide, so a range is cut at port 65535 and does not wrap: first 0xFFFE with
  // count 4 claims two ports.
  for (uint32_t i = 0; i < count && first + i < 65536; ++i) ClaimSlot(first + i) = Slot{ops, opaque, cost};
}

// Ports given back keep their block: a block, once made, stays.
void PortBus::Unmap(uint16_t first, uint32_t count) {
  changes_ = NewChange();
  // Skipping ports that are already unclaimed keeps an unmap from making blocks.
  for (uint32_t i = 0; i < count && first + i < 65536; ++i)
    if (!Unclaimed(SlotOf(first + i))) ClaimSlot(first + i) = kUnclaimed;
}

void PortBus::MapUnclaimed(uint16_t first, uint32_t count, const PortOps* ops, void* opaque, CostClass cost) {
  changes_ = NewChange();
  for (uint32_t i = 0; i < count && first + i < 65536; ++i)
    if (SlotOf(first + i).ops == nullptr) ClaimSlot(first + i) = Slot{ops, opaque, cost};
}

void PortBus::UnmapOwn(uint16_t first, uint32_t count, const void* opaque) {
  changes_ = NewChange();
  for (uint32_t i = 0; i < count && first + i < 65536; ++i)
    if (SlotOf(first + i).opaque == opaque && !Unclaimed(SlotOf(first + i))) ClaimSlot(first + i) = kUnclaimed;
}

uint32_t PortBus::Read(uint16_t port, unsigned size, Origin origin) const {
  const Slot& s = SlotOf(port);
  // Size 1 gives 0xFF and size 2 gives 0xFFFF; size 4 is handled apart because shifting a 32-bit
  // value by 32 is undefined.
  if (s.ops == nullptr || s.ops->read == nullptr) return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u;
  return s.ops->read(s.opaque, port, size, origin);
}

void PortBus::Write(uint16_t port, uint32_t value, unsigned size, Origin origin) const {
  const Slot& s = SlotOf(port);
  if (s.ops != nullptr && s.ops->write != nullptr) s.ops->write(s.opaque, port, value, size, origin);
}

std::string PortBus::Describe(uint16_t port, bool write, uint32_t value) const {
  const Slot& s = SlotOf(port);
  if (s.ops == nullptr || s.ops->describe == nullptr) return {};
  return s.ops->describe(s.opaque, port, write, value);
}

}  // namespace sim
