// The machine the fuzz targets drive: the default notebook with its long
// waits as they are, booted once with the driver registered (SMI 0xE3),
// then brought back to that state from a snapshot before every input. A
// restart runs on an engine of its own, so that the first keeps the driver
// the snapshot brings back; a restart from the CMOS, flash and variables of
// one of the last few, on an unchanged configuration, comes from a
// snapshot of that one.
// After every operation that runs the driver it checks, from the
// machine's side (fuzz/oracles.h):
//   - no driver access to SMRAM or to unmapped memory, at any width;
//   - the SMM residency of each SMI or call within 1 s beside the known
//     long waits (reported apart), and each wait within its bound;
//   - CMOS option checksums that were valid stay valid;
//   - flash changes only through the flash service;
//   - a tagged call runs only with a grant the password gate's rules gave
//     in this input (never for commands 0x81..0x89), and every gate answer
//     is the one its rules give;
//   - ACPI tables that checksummed still do;
//   - RAM outside the shared blocks, the tables the driver edits and the
//     registers it writes holds what it held (the gaps carry canaries);
//   - no engine fault and no runaway.
// A finding goes to the finding sink (by default: printed, then abort, so
// the runner or libFuzzer saves the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/oracles.h"
#include "sim/engine.h"
#include "sim/fw/acpi_tables.h"
#include "sim/machine.h"

namespace fuzz {

enum class EngineKind : uint8_t { Native, Image };

// Physical memory an input may fill with a structure for the driver to
// follow (a firmware-information structure, say): in the ACPI-NVS region,
// clear of the shared blocks and the graphics operation region.
constexpr uint64_t kStructureBase = 0x7F080000;
constexpr uint64_t kStructureSize = 0x1000;

class FuzzMachine {
 public:
  explicit FuzzMachine(EngineKind kind);
  ~FuzzMachine();
  FuzzMachine(const FuzzMachine&) = delete;
  FuzzMachine& operator=(const FuzzMachine&) = delete;

  // Back to the booted, registered machine, from its snapshot (a cold boot
  // the first time).
  void Reset();
  sim::Machine& m() { return *machine_; }
  EngineKind kind() const { return kind_; }

  // --- Operations that run the driver, each followed by the checks ---
  void Smi(uint8_t sub);
  uint8_t Call(uint8_t code);
  void Restart();  // a power cycle keeping CMOS, flash and variables

  // --- Operations of the outside world ---
  void WriteMemory(uint64_t address, const uint8_t* bytes, size_t count);
  void WriteMailbox(uint32_t offset, const uint8_t* bytes, size_t count);
  void WriteSetup(uint32_t offset, const uint8_t* bytes, size_t count);
  void WriteOsLevel(uint32_t offset, const uint8_t* bytes, size_t count);
  // A CMOS byte; both option checksums are stored again unless raw.
  void WriteCmos(int bank, uint8_t index, uint8_t value, bool raw);
  void WritePort(uint16_t port, uint32_t value, unsigned size);
  void WritePci(uint32_t bdf, uint16_t reg, uint32_t value, unsigned size);
  // A machine knob set live; false when the key or value is refused.
  bool SetKnob(const std::string& key, const std::string& value);
  // The Setup variable resized (zero-extended or cut), as before a boot.
  void ResizeSetupVariable(size_t size);

  // A finding: to the sink, which by default prints it and aborts.
  void Report(const std::string& what) {
    ++findings_;
    sink_(what);
  }
  // Where a finding goes.
  void set_finding_sink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
  // The answers and a digest of the driver's accesses, one entry per
  // operation that ran the driver since Reset (the differential mode).
  const std::vector<uint64_t>& record() const { return record_; }
  const ResidencyReport& residency() const { return residency_; }
  // Operations of the inputs (program.h), and runs of the driver.
  void CountOperation() { ++operations_; }
  uint64_t operations() const { return operations_; }
  uint64_t runs() const { return runs_; }
  // Restarts run as power cycles, and those brought back from a snapshot.
  uint64_t power_cycles() const { return power_cycles_; }
  uint64_t restarts_restored() const { return restarts_restored_; }

 private:
  static void Observe(void* self, sim::AccessKind kind, uint64_t address, unsigned size, uint64_t value,
                      uint64_t cost_ns, uint64_t count);
  void FoldPending();
  // From now on in the run, a residency past the bound is reported and the
  // run stopped.
  void WatchResidency(const std::string& what);
  void ColdBoot();
  struct CachedRestart;
  // Whether a restart now would start from what the cached one started from.
  bool SameRestart(const CachedRestart& c) const;
  void PlaceCanaries();
  // Around one SMI or call.
  void BeforeRun();
  void AfterRun(const std::string& what, uint64_t answer, bool residency);
  void CheckMemory(const std::string& what);
  std::vector<Range> WritableRanges();

  EngineKind kind_;
  std::unique_ptr<sim::Engine> engine_;
  std::unique_ptr<sim::Machine> machine_;
  sim::MachineConfig base_config_;
  std::shared_ptr<const sim::MachineSnapshot> snapshot_;
  // Restarts: engines of their own, each with the state its last restart
  // started from and came to.
  bool config_changed_ = false;  // a knob set since the input's start
  struct CachedRestart {
    sim::CmosState cmos;
    decltype(sim::FlashState::blocks) flash;
    std::map<std::string, sim::Variable> variables;
    std::shared_ptr<const sim::MachineSnapshot> after;
    sim::BootReport report;
    uint64_t digest;
  };
  struct RestartSlot {
    std::unique_ptr<sim::Engine> engine;
    std::unique_ptr<CachedRestart> cached;
    uint64_t used = 0;
  };
  static constexpr size_t kRestartSlots = 4;
  std::vector<RestartSlot> restart_slots_;
  uint64_t restart_serial_ = 0;
  uint64_t findings_ = 0;
  static constexpr uint64_t kNoRun = UINT64_MAX;
  uint64_t run_start_ns_ = kNoRun;  // the SMI or call watched for residency
  uint64_t accesses_ = 0, next_residency_check_ = 0;
  bool residency_reported_ = false;
  std::string running_;
  std::function<void(const std::string&)> sink_;

  // RAM as it must read outside the writable ranges: the booted machine's,
  // with the input's own writes; the pages the input wrote, to put back.
  std::vector<Range> compared_;  // the ACPI-NVS and reserved regions
  std::vector<std::vector<uint8_t>> booted_ram_, expected_ram_;
  std::vector<uint64_t> expected_pages_;

  // The checks' state for the run in progress.
  AddressWatch addresses_;
  WaitWatch waits_;
  GateModel gate_, booted_gate_;
  bool cmos_valid_ = false;
  FlashBlocks flash_before_;
  size_t flash_log_from_ = 0;
  std::vector<sim::AcpiTableView> acpi_before_, acpi_now_;  // the walks before and after the run
  std::vector<uint8_t> image_head_;                         // the alternative DSDT image's first bytes before it
  Range image_destination_{0, 0};                           // where the table switch would copy the image
  bool refusal_due_ = false;                                // a tagged call the gate has not admitted
  bool refusal_broken_ = false;
  uint64_t digest_ = 0;
  struct Access {
    uint64_t what, address, value;
    bool operator==(const Access&) const = default;
  };
  Access pending_{};  // the run of like accesses not yet in the digest
  uint64_t pending_count_ = 0;
  std::vector<Range> bar_writes_;

  std::vector<uint64_t> record_;
  ResidencyReport residency_;
  uint64_t operations_ = 0, runs_ = 0, power_cycles_ = 0, restarts_restored_ = 0;
};

}  // namespace fuzz
