// The host build's processor: every primitive of platform/cpu.h is forwarded
// through this table, which the simulated machine installs before it runs
// driver code.
#pragma once

#include <stdint.h>

namespace cpu {

struct HostPlatformOps {
  uint32_t (*io_read)(void* ctx, uint16_t port, unsigned size);
  void (*io_write)(void* ctx, uint16_t port, uint32_t value, unsigned size);
  uint64_t (*mem_read)(void* ctx, uint64_t address, unsigned size);
  void (*mem_write)(void* ctx, uint64_t address, uint64_t value, unsigned size);
  uint64_t (*msr_read)(void* ctx, uint32_t index);
  void (*msr_write)(void* ctx, uint32_t index, uint64_t value);
  void (*set_interrupt_flag)(void* ctx, bool enabled);
  uint16_t (*read_flags)(void* ctx);
  // IoPoll8; null: a loop of io_read.
  bool (*io_poll)(void* ctx, uint16_t port, uint8_t mask, uint8_t wanted, uint32_t max_reads);
  // IoPoll8Stalled; null: the loop of platform/timer_poll.h over io_read.
  bool (*io_poll_stalled)(void* ctx, uint16_t port, uint8_t mask, uint8_t wanted, uint32_t tries, uint16_t timer_port,
                          uint32_t stall_ticks);
  // PhysicalAddressOf: where the machine has the firmware's object at this
  // host address; null: the host address itself.
  uint64_t (*physical_address)(void* ctx, const void* object);
};

// Installs ops (null uninstalls); ctx is passed back to every call.
void HostPlatformInstall(const HostPlatformOps* ops, void* ctx);

}  // namespace cpu
