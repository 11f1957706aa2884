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

#include "emu/fault_locator.h"
#include "emu/fault_report.h"
#include "emu/guest_memory.h"
#include "emu/image_engine.h"
#include "sim/fw/fw_core.h"
#include "sim/machine.h"

namespace emu {

using Impl = ImageEngine::Impl;

// A stop: a unique address in the stops page that a service's function
// pointer leads to, `ret; hlt` there. In SMM a hook performs the stop's
// operation and lets the ret return; otherwise the hlt ends the emulation,
// and the run loop has the firmware core perform the operation with the
// caller's arguments and returns to it. A stop without an operation is a
// member the firmware does not provide: calling it is a fault.
struct Stop {
  std::string name;
  std::optional<sim::FwOp> op;
};
constexpr uint64_t kStopSpacing = 8;
constexpr uint64_t kStopHalt = 1;  // the offset of a stop's hlt
constexpr uint8_t kRet = 0xC3, kHlt = 0xF4;
constexpr size_t kExitStop = 0;             // the return address of every call from the machine: a hlt
constexpr uint64_t kInterruptFlag = 0x200;  // in RFLAGS

// The image engine's own state. As the firmware core's memory, a pointer
// argument must name firmware memory the image may hand over.
struct ImageEngine::Impl final : sim::FwMemory {
  explicit Impl(PeImage img);
  ~Impl() override;

  PeImage image;
  // The link map (empty when the image came without one), read when a name
  // is first wanted: reading it takes about as long as a boot, so a process
  // reads each map once (SharedLinkMap).
  mutable std::shared_ptr<const LinkMap> map;
  mutable std::string map_path;  // still to be read
  std::string map_source;        // the map's path: the hooks of a copy follow its names
  const LinkMap& Map() const;
  uint64_t budget = kDefaultInstructionBudget;
  std::vector<CallStat>* stats = nullptr;  // every call counted and recorded when set

  // Memory (host view).
  uint8_t* fw = nullptr;  // kFwHostSize bytes: both parts of firmware memory
  // Where the processor sees each part: chosen when it starts, from the
  // machine's SMRAM and map (sim/firmware_placement.h).
  sim::FirmwarePlacement part_base = {sim::kDefaultSmmPartBase, sim::kOutsideMemoryBase};
  uint64_t Guest(const FwArea& a) const { return part_base[static_cast<int>(a.part)] + a.offset; }
  uint8_t* HostOf(const FwArea& a) const { return fw + PartHostOffset(a.part) + a.offset; }
  // The part holding a guest address; FirmwarePart::Count for none.
  FirmwarePart PartAt(uint64_t guest) const {
    for (int p = 0; p < sim::kFirmwarePartCount; ++p)
      if (guest - part_base[p] < sim::FirmwarePartSize(static_cast<FirmwarePart>(p)))
        return static_cast<FirmwarePart>(p);
    return FirmwarePart::Count;
  }
  bool InFirmwareMemory(uint64_t guest) const { return PartAt(guest) != FirmwarePart::Count; }
  // Host bytes of a guest address in firmware memory (mapped or not).
  uint8_t* HostAt(uint64_t guest) const {
    FirmwarePart p = PartAt(guest);
    return fw + PartHostOffset(p) + (guest - part_base[static_cast<int>(p)]);
  }
  // The machine's physical space as the processor sees it.
  bool InPhysSpace(uint64_t a) const { return a < kPhysLimit && !InFirmwareMemory(a); }
  // The boot-time part's mappings, undone while a run other than a boot
  // pass runs and made again for the next boot pass: only when the kind of
  // run changes, never per call.
  struct Mapping {
    uint64_t guest, size;
    uint32_t prot;
    uint8_t* host;
  };
  std::vector<Mapping> boot_maps;
  bool boot_mapped = true;
  void ReachBootPart(bool reach) {
    if (reach != boot_mapped) MapBootPart(reach);
  }
  void MapBootPart(bool reach);
  bool InBootPart(uint64_t guest) const {
    return guest - part_base[static_cast<int>(FirmwarePart::Boot)] < sim::kBootPartSize;
  }
  // The boot-time part as the running code sees it: absent in a handler.
  bool BootPartHidden(uint64_t guest) const { return !boot_mapped && InBootPart(guest); }
  std::array<uint64_t, sim::kFirmwarePartCount> tables_next{};  // bytes taken of each part's table area
  // The machine's physical space around the SMM part, mapped as device
  // ranges of the emulator (see OnPhysAccess).
  struct PhysPiece {
    Impl* e;
    uint64_t base;
  };
  std::array<PhysPiece, 2> phys_pieces{};

  // The processor, kept from boot to boot and, through the idle pool, from
  // engine to engine of one process (processor_pool.h).
  uc_engine* uc = nullptr;
  uc_context* power_on = nullptr;  // its registers as StartProcessor set them
  uint64_t lease = 0;              // counts the processors started and the engines served
  bool lease_taken = false;        // this engine's processor served an earlier one
  std::vector<uc_hook> hooks;
  sim::Machine* m = nullptr;
  uint64_t boot_base = 0, smram_base = 0;
  std::vector<Stop> stops;
  // The operations the machine places at an address of its own (in memory
  // the processor does not execute): a jump there performs the operation,
  // as a stop does, and returns to the caller.
  struct PlacedCall {
    uint64_t address;
    sim::FwOp op;
  };
  std::vector<PlacedCall> placed_calls;
  std::optional<sim::FwOp> placed_call;  // the one the processor just jumped to
  // The firmware services of this boot; the objects the image is handed are
  // placed with it at their guest addresses.
  std::unique_ptr<sim::FirmwareCore> core;
  uint64_t sw_context = 0;  // SMM scratch: the dispatch context of the SMI being run

  // Run state.
  int depth = 0;                             // calls from the machine in progress
  bool emulating = false;                    // inside uc_emu_start (hooks run now)
  uint64_t executed = 0;                     // instructions of the current call
  uint64_t since_access = 0;                 // of them, since its last access to the machine
  uint64_t stored = 0;                       // its stores to firmware memory, while counted
  uc_hook store_hook = 0;                    // counts them, once calls are counted
  std::string fault;                         // what stopped the current call
  std::optional<FaultingAccess> data_fault;  // its message ends with the instruction that made it
  std::string faults;                        // for TakeFault
  uint64_t ret = 0;                          // rax of the service being performed
  // The machine's answer to the last read of its physical space, which the
  // emulator then reads in one or more parts.
  uint64_t read_at = 0, read_size = 0, read_value = 0;
  // Parts of an unaligned access that the emulator reports after the whole.
  int parts_left = 0;
  bool parts_write = false;
  uint64_t part_next = 0, part_size = 0;
  bool faulted = false;   // a call faulted: the next boot starts a fresh processor
  bool locating = false;  // the program counter kept exact at every access (LocateAccesses)
  bool stack_watch = false;
  uint64_t stack_deepest = 0;  // bytes, since the last reset
  // Mapped firmware memory: (guest address, size) of each mapping.
  std::vector<std::pair<uint64_t, uint64_t>> mapped;
  std::vector<uint64_t> mapped_copies;  // load addresses of the image copies mapped, with their hooks
  // Instructions per translated block, a direct-mapped cache by address.
  struct BlockCount {
    uint64_t key = ~0ULL;
    uint32_t n = 0;
  };
  std::array<BlockCount, 4096> block_icount{};

  // --- processor and memory (image_engine.cc) ---
  // A processor with the parts of firmware memory at these bases.
  bool StartProcessor(const sim::FirmwarePlacement& bases, std::string* error);
  void StopProcessor();
  // The page tables, descriptor table and stops page that StartProcessor
  // lays in firmware memory.
  void WriteProcessorTables();
  // Whether the processor can serve another engine: it is not running, and
  // nothing it ran faulted or left a hook an engine asked for.
  bool Reusable() const;
  // Firmware memory back to zeros and the processor to its power-on
  // registers, the translated code and the mappings kept: as a fresh
  // processor, for the next engine.
  void PowerOff();
  bool MapCopy(const FwArea& area, uint64_t* base, std::string* error);
  void KeepLocations();
  // The machine keeps a copy of the processor's interrupt flag, which cli
  // and sti change without a hook: it is brought up to date whenever the
  // machine can look at it, at every service and return and, when it
  // traces, at every access.
  void SyncInterruptFlag() { m->SetInterruptFlag((Reg(UC_X86_REG_EFLAGS) & kInterruptFlag) != 0); }
  // Before every access to the machine.
  void Accessing() {
    since_access = 0;
    if (m->tracing()) SyncInterruptFlag();
  }
  // Calls fn with up to four register arguments on the stack of the area;
  // false when the call stopped on a fault.
  // boot_pass: the run may reach the boot-time part.
  bool Call(uint64_t fn, std::initializer_list<uint64_t> args, const FwArea& stack, bool boot_pass, uint64_t* result);
  // The parts of a call: the exit stop's address placed as the return
  // address at the top of the area (answers the stack pointer at entry),
  // the registers at entry, the run from pc until the exit stop answers rax
  // (false on a fault), and the faults and counts of the call accounted.
  uint64_t PushExitStop(const FwArea& stack);
  void SetUpRegisters(std::initializer_list<uint64_t> args, uint64_t rsp);
  // At the exit stop, *flags is the processor's RFLAGS.
  bool RunToExit(uint64_t pc, uint64_t* result, uint64_t* flags);
  // Hooks every store to firmware memory, once calls are counted.
  void CountStores();
  // Drops the code translated from firmware memory, for hooks added since.
  void RemoveTranslations();
  void AccountCall(const std::string& label, bool ok);
  // With stack_watch: the stack below rsp filled before the call, and the
  // deepest byte it changed taken into stack_deepest after it.
  void FillStack(const FwArea& stack, uint64_t rsp);
  void MeasureStack(const FwArea& stack, uint64_t rsp);
  // Performs the service of the stop reached and returns to its caller:
  // false on a fault, else *back is where the caller goes on.
  // With resume (inside the emulator), the processor is also set to go on
  // at *back.
  bool ServeStop(const Stop& s, uint64_t* back, bool resume);
  void SetFault(std::string message);
  std::string FaultingInstruction(uint64_t block, const FaultingAccess& access);
  std::string Where(uint64_t address) const;
  // The driver function at a code address of either copy ("hw::Stall+0x1c");
  // empty when the link map does not name one.
  std::string FunctionOf(uint64_t address) const;
  // ", executing 'mov eax, dword ptr [rcx]'": the instruction at a code
  // address of the image; empty when there is none to read.
  std::string Executing(uint64_t address);
  uint64_t Reg(int reg) const;
  void SetReg(int reg, uint64_t v);
  // Up to kMaxBatch registers in one call to the emulator.
  static constexpr int kMaxBatch = 24;
  void ReadRegs(const int* regs, uint64_t* values, int n);
  void WriteRegs(const int* regs, const uint64_t* values, int n);
  // Argument i (4 and up) of the service being called, on the caller's
  // stack at rsp (UEFI x64 convention).
  uint64_t StackArg(uint64_t rsp, int i);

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
  // Room in the table area of a part.
  uint64_t TableAlloc(uint64_t size, FirmwarePart part);

  // --- firmware (firmware_tables.cc) ---
  // False, with *error saying why, when the machine places an interface
  // where the firmware cannot put it.
  bool BuildFirmware(std::string* error);
  uint64_t StopAddress(size_t index) const { return Guest(area::kStops) + index * kStopSpacing; }
  size_t AddStop(std::string name, std::optional<sim::FwOp> op = std::nullopt);
  // Performs the operation of the stop reached, setting ret; reg_args are
  // the caller's rcx, rdx, r8 and r9, rsp its stack pointer.
  void Serve(sim::FwOp op, const uint64_t* reg_args, uint64_t rsp);
  uint8_t* Bytes(uint64_t address, uint64_t size, const char* what) override;
  uint64_t Reach(uint64_t address, uint64_t max) override;
};

}  // namespace emu
