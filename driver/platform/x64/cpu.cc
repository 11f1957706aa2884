// Processor primitives on the real x86-64 CPU. Physical memory is reached
// through the identity mapping that SMM runs with.
#include "platform/cpu.h"
#include "platform/timer_poll.h"

namespace cpu {

uint8_t IoRead8(uint16_t port) {
  uint8_t v;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(v) : "Nd"(port));
  return v;
}
uint16_t IoRead16(uint16_t port) {
  uint16_t v;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(v) : "Nd"(port));
  return v;
}
uint32_t IoRead32(uint16_t port) {
  uint32_t v;
  __asm__ __volatile__("inl %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
// A function of its own in the image (not inlined where it is used), so
// that the workbench's image engine can perform a call of it as one poll
// of the simulated machine, as the host build does.
__attribute__((noinline, used)) bool IoPoll8(uint16_t port, uint8_t mask, uint8_t wanted, uint32_t maxReads) {
  for (uint32_t i = 0; i < maxReads; ++i)
    if ((IoRead8(port) & mask) == wanted) return true;
  return false;
}
// A function of its own for the same reason: the image engine performs a
// call of it as one poll of the simulated machine.
__attribute__((noinline, used)) bool IoPoll8Stalled(uint16_t port, uint8_t mask, uint8_t wanted, uint32_t tries,
                                                    uint16_t timerPort, uint32_t stallTicks) {
  return PollWithStalls(
      mask, wanted, tries, stallTicks, [port] { return IoRead8(port); }, [timerPort] { return IoRead32(timerPort); });
}
void IoWrite8(uint16_t port, uint8_t value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(port)); }
void IoWrite16(uint16_t port, uint16_t value) { __asm__ __volatile__("outw %w0, %w1" : : "a"(value), "Nd"(port)); }
void IoWrite32(uint16_t port, uint32_t value) { __asm__ __volatile__("outl %0, %w1" : : "a"(value), "Nd"(port)); }

// The memory clobber stops the compiler from moving memory accesses across the point where
// interrupts are switched off.
void DisableInterrupts() { __asm__ __volatile__("cli" ::: "memory"); }
void EnableInterrupts() { __asm__ __volatile__("sti" ::: "memory"); }
// The low 16 bits include the interrupt flag, bit 9 (0x200), so a caller can learn whether
// interrupts were on before it disables them.
uint16_t ReadFlags() {
  uint64_t flags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(flags) : : "memory");
  return static_cast<uint16_t>(flags);
}

uint64_t ReadMsr(uint32_t index) {
  uint32_t lo, hi;
  __asm__ __volatile__("rdmsr" : "=a"(lo), "=d"(hi) : "c"(index));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}
void WriteMsr(uint32_t index, uint64_t value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(index), "a"(static_cast<uint32_t>(value)), "d"(static_cast<uint32_t>(value >> 32))
                       : "memory");
}

// The volatile access keeps the compiler from caching, dropping or merging it, which matters when
// the address belongs to a device.
template <typename T>
static T Load(uint64_t address) {
  return *reinterpret_cast<volatile T*>(static_cast<uintptr_t>(address));
}
template <typename T>
static void Store(uint64_t address, T value) {
  *reinterpret_cast<volatile T*>(static_cast<uintptr_t>(address)) = value;
}

uint8_t MemRead8(uint64_t a) { return Load<uint8_t>(a); }
uint16_t MemRead16(uint64_t a) { return Load<uint16_t>(a); }
uint32_t MemRead32(uint64_t a) { return Load<uint32_t>(a); }
uint64_t MemRead64(uint64_t a) { return Load<uint64_t>(a); }
void MemWrite8(uint64_t a, uint8_t v) { Store(a, v); }
void MemWrite16(uint64_t a, uint16_t v) { Store(a, v); }
void MemWrite32(uint64_t a, uint32_t v) { Store(a, v); }
void MemWrite64(uint64_t a, uint64_t v) { Store(a, v); }

// SMM runs identity-mapped: a pointer is the physical address.
uint64_t PhysicalAddressOf(const void* object) { return reinterpret_cast<uintptr_t>(object); }

}  // namespace cpu
