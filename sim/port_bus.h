// The I/O port bus: 65,536 ports, each routed to one device by an ops table.
// Unclaimed ports read as all ones and ignore writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/access.h"
#include "sim/cost_model.h"

namespace sim {

// Every read and write carries who made it, so that a device can tell the
// driver's traffic from a script's or a test's.
struct PortOps {
  const char* name;
  uint32_t (*read)(void* opaque, uint16_t port, unsigned size, Origin origin);
  void (*write)(void* opaque, uint16_t port, uint32_t value, unsigned size, Origin origin);
  // Optional: decodes an access for traces ("index 0x05", "status").
  std::string (*describe)(void* opaque, uint16_t port, bool write, uint32_t value);
};

class PortBus {
 public:
  PortBus();
  // As constructed: no port claimed, no change counted.
  void Clear();
  // Claims ports [first, first + count) for a device; a later claim wins.
  void Map(uint16_t first, uint32_t count, const PortOps* ops, void* opaque, CostClass cost);
  void Unmap(uint16_t first, uint32_t count);
  // For a block that software can move (a BAR): claims only the ports no
  // fixed device holds, and gives back only its own, so moving it never
  // hides or removes another device.
  void MapUnclaimed(uint16_t first, uint32_t count, const PortOps* ops, void* opaque, CostClass cost);
  void UnmapOwn(uint16_t first, uint32_t count, const void* opaque);

  uint32_t Read(uint16_t port, unsigned size, Origin origin) const;
  void Write(uint16_t port, uint32_t value, unsigned size, Origin origin) const;
  CostClass CostOf(uint16_t port) const { return SlotOf(port).cost; }
  const PortOps* OpsOf(uint16_t port) const { return SlotOf(port).ops; }
  void* OpaqueOf(uint16_t port) const { return SlotOf(port).opaque; }
  const char* NameOf(uint16_t port) const {
    const Slot& s = SlotOf(port);
    return s.ops != nullptr ? s.ops->name : "unclaimed";
  }
  std::string Describe(uint16_t port, bool write, uint32_t value) const;
  // Numbers the map (0 as constructed, a number never used before in the
  // process after each change), for a copy of the bus to tell it is
  // still the same.
  uint64_t changes() const { return changes_; }

 private:
  struct Slot {
    const PortOps* ops = nullptr;
    void* opaque = nullptr;
    CostClass cost = CostClass::LpcIo;
  };
  // The map in blocks of 256 ports, a block made when a device first claims
  // a port in it: a machine claims a few blocks, so the bus is small to make
  // and to copy.
  static constexpr unsigned kBlockPorts = 256;
  using Block = std::array<Slot, kBlockPorts>;
  static const Slot kUnclaimed;
  static bool Unclaimed(const Slot& s) { return s.ops == nullptr && s.opaque == nullptr && s.cost == CostClass::LpcIo; }
  const Slot& SlotOf(uint16_t port) const {
    uint16_t block = block_of_[port / kBlockPorts];
    return block == 0 ? kUnclaimed : blocks_[block - 1][port % kBlockPorts];
  }
  Slot& ClaimSlot(uint16_t port);
  std::array<uint16_t, 65536 / kBlockPorts> block_of_{};  // 1 + the index in blocks_, 0 for none
  std::vector<Block> blocks_;
  uint64_t changes_ = 0;
};

}  // namespace sim
