// Host build of the processor primitives: each one forwards to the
// simulated machine through the installed table.
#include "platform/cpu.h"
#include "platform/host/host_platform.h"
#include "platform/timer_poll.h"

namespace cpu {

namespace {
// Shared by all the primitives below, which use it without a null test, so a table must be
// installed before the first of them is called.
const HostPlatformOps* g_ops = nullptr;
void* g_ctx = nullptr;
}  // namespace

// Only the pointers are kept, so the table and the context must outlive their use; a second call
// replaces the first machine for all callers.
void HostPlatformInstall(const HostPlatformOps* ops, void* ctx) {
  g_ops = ops;
  g_ctx = ctx;
}

uint8_t IoRead8(uint16_t port) { return static_cast<uint8_t>(g_ops->io_read(g_ctx, port, 1)); }
uint16_t IoRead16(uint16_t port) { return static_cast<uint16_t>(g_ops->io_read(g_ctx, port, 2)); }
uint32_t IoRead32(uint16_t port) { return g_ops->io_read(g_ctx, port, 4); }
bool IoPoll8(uint16_t port, uint8_t mask, uint8_t wanted, uint32_t maxReads) {
  if (g_ops->io_poll != nullptr) return g_ops->io_poll(g_ctx, port, mask, wanted, maxReads);
  for (uint32_t i = 0; i < maxReads; ++i)
    if ((IoRead8(port) & mask) == wanted) return true;
  return false;
}
bool IoPoll8Stalled(uint16_t port, uint8_t mask, uint8_t wanted, uint32_t tries, uint16_t timerPort,
                    uint32_t stallTicks) {
  if (g_ops->io_poll_stalled != nullptr)
    return g_ops->io_poll_stalled(g_ctx, port, mask, wanted, tries, timerPort, stallTicks);
  return PollWithStalls(
      mask, wanted, tries, stallTicks, [port] { return IoRead8(port); }, [timerPort] { return IoRead32(timerPort); });
}
void IoWrite8(uint16_t port, uint8_t value) { g_ops->io_write(g_ctx, port, value, 1); }
void IoWrite16(uint16_t port, uint16_t value) { g_ops->io_write(g_ctx, port, value, 2); }
void IoWrite32(uint16_t port, uint32_t value) { g_ops->io_write(g_ctx, port, value, 4); }

// Both interrupt primitives share one callback and differ only in the flag passed.
void DisableInterrupts() { g_ops->set_interrupt_flag(g_ctx, false); }
void EnableInterrupts() { g_ops->set_interrupt_flag(g_ctx, true); }
uint16_t ReadFlags() { return g_ops->read_flags(g_ctx); }

uint64_t ReadMsr(uint32_t index) { return g_ops->msr_read(g_ctx, index); }
void WriteMsr(uint32_t index, uint64_t value) { g_ops->msr_write(g_ctx, index, value); }

uint8_t MemRead8(uint64_t a) { return static_cast<uint8_t>(g_ops->mem_read(g_ctx, a, 1)); }
uint16_t MemRead16(uint64_t a) { return static_cast<uint16_t>(g_ops->mem_read(g_ctx, a, 2)); }
// The callback returns 64 bits for every width, so the narrower reads drop the upper part.
uint32_t MemRead32(uint64_t a) { return static_cast<uint32_t>(g_ops->mem_read(g_ctx, a, 4)); }
uint64_t MemRead64(uint64_t a) { return g_ops->mem_read(g_ctx, a, 8); }
// Narrow values are zero-extended to the callback's 64-bit parameter, and the size tells how many
// bytes to store.
void MemWrite8(uint64_t a, uint8_t v) { g_ops->mem_write(g_ctx, a, v, 1); }
void MemWrite16(uint64_t a, uint16_t v) { g_ops->mem_write(g_ctx, a, v, 2); }
void MemWrite32(uint64_t a, uint32_t v) { g_ops->mem_write(g_ctx, a, v, 4); }
void MemWrite64(uint64_t a, uint64_t v) { g_ops->mem_write(g_ctx, a, v, 8); }

uint64_t PhysicalAddressOf(const void* object) {
  if (g_ops != nullptr && g_ops->physical_address != nullptr) return g_ops->physical_address(g_ctx, object);
  return reinterpret_cast<uintptr_t>(object);
}

}  // namespace cpu
