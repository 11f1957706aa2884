// Which instruction of a translated block made a faulting memory access.
// Without hooks on memory accesses the emulator keeps the program counter
// exact only from block to block: a fault inside a block is reported with
// the address of the block's first instruction, and with the registers as
// the faulting instruction found them. Each instruction of the block is run
// once more, alone, with those registers, on a processor of its own whose
// memory holds nothing but the block's code; those that make the faulting
// access are the candidates, the faulting one among them.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <vector>

namespace emu {

struct FaultingAccess {
  bool write;
  uint64_t address;
  int size;
};

// The general registers in the order of kLocatorRegisters, then the flags.
constexpr std::array<int, 17> kLocatorRegisters = {
    UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RSI,   UC_X86_REG_RDI,
    UC_X86_REG_RBP, UC_X86_REG_RSP, UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10,   UC_X86_REG_R11,
    UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15, UC_X86_REG_EFLAGS};
using LocatorRegisters = std::array<uint64_t, kLocatorRegisters.size()>;

// code holds the bytes of [code_base, code_base + code_size), the block
// [block, block + block_size) and the longest instruction past its end
// included. Answers the candidates' addresses in order; empty when none is
// found.
std::vector<uint64_t> LocateFault(const uint8_t* code, uint64_t code_base, uint64_t code_size, uint64_t block,
                                  uint64_t block_size, const LocatorRegisters& regs, const FaultingAccess& access);

}  // namespace emu
