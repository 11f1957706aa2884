// Processor and physical-memory primitives: the only code that executes
// port I/O, MSR and interrupt-flag instructions or touches memory by its
// physical address. x64/ implements them on the real CPU, host/ forwards
// them to a simulated machine. None of them can fail.
#pragma once

#include <stdint.h>

namespace cpu {

uint8_t IoRead8(uint16_t port);
uint16_t IoRead16(uint16_t port);
uint32_t IoRead32(uint16_t port);
// Reads the port until (value & mask) == wanted, at most maxReads times;
// true when a read matched. The same reads as a loop of IoRead8.
bool IoPoll8(uint16_t port, uint8_t mask, uint8_t wanted, uint32_t maxReads);
// Reads the port until (value & mask) == wanted, at most tries times, and
// after each read that does not match waits stallTicks on the 24-bit PM
// timer at timerPort (cpu::PollWithStalls of platform/timer_poll.h); true
// when a read matched. The same reads as that loop of IoRead8 and IoRead32.
bool IoPoll8Stalled(uint16_t port, uint8_t mask, uint8_t wanted, uint32_t tries, uint16_t timerPort,
                    uint32_t stallTicks);
void IoWrite8(uint16_t port, uint8_t value);
void IoWrite16(uint16_t port, uint16_t value);
void IoWrite32(uint16_t port, uint32_t value);

void DisableInterrupts();
void EnableInterrupts();
// The low 16 bits of the processor flags; bit 9 is the interrupt flag.
uint16_t ReadFlags();

uint64_t ReadMsr(uint32_t index);
void WriteMsr(uint32_t index, uint64_t value);

// Single, uncached accesses of exactly the given width at a physical address.
uint8_t MemRead8(uint64_t address);
uint16_t MemRead16(uint64_t address);
uint32_t MemRead32(uint64_t address);
uint64_t MemRead64(uint64_t address);
void MemWrite8(uint64_t address, uint8_t value);
void MemWrite16(uint64_t address, uint16_t value);
void MemWrite32(uint64_t address, uint32_t value);
void MemWrite64(uint64_t address, uint64_t value);

// The physical address of an object the firmware handed over by pointer (an
// interface structure, an operation's code), for the SMRAM check.
uint64_t PhysicalAddressOf(const void* object);

}  // namespace cpu
