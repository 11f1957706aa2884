// Inside the image engine: the emulated processor and memory, the run loop
// that calls into the image, and the firmware tables whose function
// pointers lead to stops. Shared by image_engine.cc (processor, run loop,
// faults) and firmware_tables.cc (tables and services).
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/fault_report.h"
#include "emu/guest_memory.h"
#include "emu/image_engine.h"
#include "sim/fw/fw_core.h"
#include "sim/machine.h"

namespace emu {

using Impl = ImageEngine::Impl;

// A stop: a `hlt` at a unique address in the stops page. Reaching one ends
// the emulation; the run loop then has the firmware core perform the
// stop's operation with the caller's arguments and returns to it. A stop
// without an operation is a member the firmware does not provide: calling
// it is a fault.
struct Stop {
  std::string name;
  std::optional<sim::FwOp> op;
};
constexpr uint64_t kStopSpacing = 8;
constexpr size_t kExitStop = 0;  // the return address of every call from the machine

// The image engine's own state. As the firmware core's memory, a pointer
// argument must name firmware memory the image may hand over.
struct ImageEngine::Impl final : sim::FwMemory {
  explicit Impl(PeImage img);
  ~Impl() override;

  PeImage image;
  LinkMap map;  // empty when the image came without its link map
  uint64_t budget = kDefaultInstructionBudget;
  std::vector<CallStat>* stats = nullptr;

  // Memory (host views).
  uint8_t* fw = nullptr;    // kFwSize bytes: firmware memory
  uint8_t* phys = nullptr;  // kPhysLimit bytes, reserved lazily: scratch behind the machine's physical space
  uint64_t tables_next = 0;

  // One processor per boot.
  uc_engine* uc = nullptr;
  std::vector<uc_hook> hooks;
  sim::Machine* m = nullptr;
  uint64_t boot_base = 0, smram_base = 0;
  std::vector<Stop> stops;
  // The firmware services of this boot; the objects the image is handed are
  // placed with it at their guest addresses.
  std::unique_ptr<sim::FirmwareCore> core;
  uint64_t sw_context = 0;  // SMM scratch: the dispatch context of the SMI being run

  // Run state.
  int depth = 0;             // calls from the machine in progress
  bool emulating = false;    // inside uc_emu_start (hooks run now)
  uint64_t executed = 0;     // instructions of the current call
  std::string fault;         // what stopped the current call
  std::string faults;        // for TakeFault
  uint64_t ret = 0;          // rax of the service being performed
  int split_parts = 0;       // parts of a page-crossing read still to come
  uint64_t split_next = 0, split_size = 0;
  bool stack_watch = false;
  uint64_t stack_deepest = 0;  // bytes, since the last reset
  // Mapped firmware memory: (guest address, size) of each mapping.
  std::vector<std::pair<uint64_t, uint64_t>> mapped;
  std::vector<std::pair<uint64_t, uint64_t>> smram_pieces;  // the SMRAM copy's mappings
  std::vector<uc_hook> smram_hooks;                         // and its instruction hooks
  // Instructions per translated block, a direct-mapped cache by address.
  struct BlockCount {
    uint64_t key = ~0ULL;
    uint32_t n = 0;
  };
  std::array<BlockCount, 4096> block_icount{};

  // --- processor and memory (image_engine.cc) ---
  bool StartProcessor(std::string* error);
  void StopProcessor();
  bool MapCopy(const FwArea& area, uint64_t* base, std::string* error);
  // Calls fn with up to four register arguments on the stack of the area;
  // false when the call stopped on a fault.
  bool Call(uint64_t fn, std::initializer_list<uint64_t> args, const FwArea& stack, uint64_t* result);
  void SetFault(std::string message);
  std::string Where(uint64_t address) const;
  // The driver function at a code address of either copy ("hw::Stall+0x1c");
  // empty when the link map does not name one.
  std::string FunctionOf(uint64_t address) const;
  // ", executing 'mov eax, dword ptr [rcx]'": the instruction at a code
  // address of the image; empty when there is none to read.
  std::string Executing(uint64_t address);
  uint64_t Reg(int reg) const;
  void SetReg(int reg, uint64_t v);
  uint64_t Arg(int i);  // argument i of the service being called (UEFI x64 convention)

  // Firmware memory as host bytes; null unless [guest, guest + size) lies
  // within one mapped firmware area.
  uint8_t* Host(uint64_t guest, uint64_t size);
  // Bytes mapped from guest to the end of its mapping (0 when unmapped).
  uint64_t Avail(uint64_t guest) const;
  template <typename T>
  T* HostAs(uint64_t guest) {
    return reinterpret_cast<T*>(Host(guest, sizeof(T)));
  }
  // A pointer argument the service needs: faults when it is not firmware memory.
  uint8_t* NeedHost(uint64_t guest, uint64_t size, const char* what);
  uint64_t TableAlloc(uint64_t size);

  // --- firmware (firmware_tables.cc) ---
  void BuildFirmware();
  uint64_t StopAddress(size_t index) const { return Guest(area::kStops) + index * kStopSpacing; }
  size_t AddStop(std::string name, std::optional<sim::FwOp> op = std::nullopt);
  // Performs the operation of the stop reached, setting ret.
  void Serve(sim::FwOp op);
  uint8_t* Bytes(uint64_t address, uint64_t size, const char* what) override;
  uint64_t Reach(uint64_t address, uint64_t max) override;
};

}  // namespace emu
