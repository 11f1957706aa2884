// The machine the fuzz targets drive: the default notebook with its long
// waits as they are, booted once with the driver registered (SMI 0xE3),
// then brought back to that state from a snapshot before every input. A
// restart runs on an engine of its own, so that the first keeps the driver
// the snapshot brings back; a restart from the CMOS, flash and variables of
// one of the last few, on an unchanged configuration, comes from a
// snapshot of that one.
// After every operation that runs the driver the machine's check set
// (sim/checks/check_set.h) has judged it, from the machine's side: SMRAM,
// unmapped memory and the writable map, the canaries in the gaps of the
// firmware's RAM, double fetches, the password gate, wait bounds and SMM
// residency, flash only through its service, ACPI and CMOS checksums,
// boot services after their exit, engine faults and runaways. The fuzzer
// adds that port 0xB3 is cleared after a handled SMI and that the mailbox
// callback stays registered.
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

#include "sim/checks/check_set.h"
#include "sim/checks/wait_bounds.h"
#include "sim/engine.h"
#include "sim/fw/acpi_tables.h"
#include "sim/machine.h"
#include "sim/machine_layout.h"

namespace fuzz {

enum class EngineKind : uint8_t { Native, Image };

// Physical memory an input may fill with a structure for the driver to
// follow (a firmware-information structure, say): in the ACPI-NVS region,
// clear of the shared blocks and the graphics operation region.
constexpr uint64_t kStructureBase = sim::kAcpiNvsBase + 0x80000;
constexpr uint64_t kStructureSize = 0x1000;
static_assert(kStructureBase > sim::kOpRegionBase &&
              kStructureBase + kStructureSize <= sim::kAcpiNvsBase + sim::kAcpiNvsSize);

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
  const sim::checks::ResidencyReport& residency() const { return checks_->waits().residency(); }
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
  void ColdBoot();
  struct CachedRestart;
  // Whether a restart now would start from what the cached one started from.
  bool SameRestart(const CachedRestart& c) const;
  // Around one SMI or call: the digest started, then the findings of the
  // check set reported and the answer and digest recorded.
  void BeforeRun();
  void AfterRun(uint64_t answer);
  void ReportFindings();

  EngineKind kind_;
  std::unique_ptr<sim::Engine> engine_;
  std::unique_ptr<sim::Machine> machine_;
  std::unique_ptr<sim::checks::CheckSet> checks_;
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
  std::function<void(const std::string&)> sink_;

  uint64_t digest_ = 0;
  struct Access {
    uint64_t what, address, value;
    bool operator==(const Access&) const = default;
  };
  Access pending_{};  // the run of like accesses not yet in the digest
  uint64_t pending_count_ = 0;

  std::vector<uint64_t> record_;
  uint64_t operations_ = 0, runs_ = 0, power_cycles_ = 0, restarts_restored_ = 0;
};

}  // namespace fuzz
