// The simulated notebook: buses, clock, devices and firmware services, and
// the driver running on them through an engine. Every access the driver
// makes passes through the Driver* entry points, which cost, count and
// trace it; the External* entry points are for scripts, tests and tools.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform_services.h"
#include "sim/access.h"
#include "sim/access_hooks.h"
#include "sim/address_counts.h"
#include "sim/address_space.h"
#include "sim/clock.h"
#include "sim/cost_model.h"
#include "sim/devices/acpi_pm.h"
#include "sim/devices/cmos.h"
#include "sim/devices/ec.h"
#include "sim/devices/flash.h"
#include "sim/devices/graphics.h"
#include "sim/devices/kbc.h"
#include "sim/devices/legacy_ports.h"
#include "sim/devices/network.h"
#include "sim/devices/pci.h"
#include "sim/devices/ps2_aux.h"
#include "sim/devices/switch_lines.h"
#include "sim/devices/usb.h"
#include "sim/engine.h"
#include "sim/fw/fw_object.h"
#include "sim/fw/pool_heap.h"
#include "sim/fw/services.h"
#include "sim/fw/variable_store.h"
#include "sim/port_bus.h"

namespace sim {

// Device state, as the machine powers on and as it runs.
struct Devices {
  CmosState cmos;
  EcState ec;
  PciState pci;
  AcpiPmState pm;
  SystemControlState sysctl;
  ApmState apm;
  DelayPortState delay;
  KbcState kbc;
  Ps2AuxState aux;  // behind the keyboard controller
  UsbState usb;
  NetworkState network;  // behind the root port 0:28.0
  IntegratedGraphicsState graphics;
  SwitchLinesState switch_lines;
  FlashState flash;
  std::map<uint32_t, uint64_t> msrs;
};

struct RamRegionConfig {
  std::string name;
  uint64_t base, size;
};

struct MemoryInit {
  uint64_t address;
  std::vector<uint8_t> bytes;
};

// Driver accesses one boot (both start-up passes), software SMI or mailbox
// call may make before the machine stops it as a runaway. The longest waits
// the driver is built to sit out, each against a device that never answers
// (on the default machine, about 1 us of modeled time an access):
//   an EC answer (OBF) never raised: 16,777,215 status reads an operation,
//     twice in start-up (once a pass): 33.6 M;
//   a keyboard-controller wait that times out: 65,536 x (1 status read +
//     the 16 or 17 timer reads of Stall(15)) = 1.1 M, or 65,536 x 57 =
//     3.7 M on a PM timer that does not count;
//   pointing-device identification (sub-function 0xFE), 32 attempts: with
//     no device 36.2 M, 119.5 M on a stuck PM timer; with a controller
//     that never takes a byte (4 timed-out waits an attempt) 144.7 M, and
//     478 M on a stuck PM timer;
//   a smart-battery transaction that never ends: 600 polls, each after
//     RefreshDelay(10) of up to 10 x 67 x 255 reads: 102.5 M; the battery
//     sub-operation of the register table runs five of them: 512.6 M. (An
//     EC that stops answering ends a transaction at its first unanswered
//     poll: five answer bounds, 84 M.)
// 2^30 (1,074 M) leaves 2.1 x the worst of them; it is some eighteen
// minutes of modeled time.
constexpr uint64_t kDefaultRunawayBudget = uint64_t{1} << 30;

// Everything that makes one machine: its knobs and its power-on contents.
struct MachineConfig {
  ServiceModes services{};
  CostModel costs;
  uint64_t runaway_budget = kDefaultRunawayBudget;
  Devices devices;
  uint64_t mailbox_base = 0, mailbox_size = 0;
  uint64_t oslevel_base = 0, oslevel_size = 0;
  uint64_t setup_base = 0, setup_size = 0;
  std::vector<RamRegionConfig> ram;  // plain RAM regions
  std::vector<MemoryInit> memory;    // written into RAM at power-on
  VariableStore variables;
  // Where the image was loaded from: its device's path and its file path.
  std::vector<uint8_t> device_path;
  std::vector<uint8_t> file_path;
  // The SMM access service's map, and the size its GetCapabilities writes
  // back on success when set (a broken service; else the map's own size).
  std::vector<SmramRegion> smram_map;
  std::optional<uint64_t> smram_map_reported_size;
  // What the SMM system table's AllocatePool answers.
  PoolAnswer smm_pool = PoolAnswer::Works;
  // Interfaces the handlers call placed outside the firmware's own memory.
  InterfacePlacements placements{};
  // Power-ons the machine had before this one (a state directory keeps the count).
  uint64_t power_ons = 0;
};

struct BootReport {
  EFI_STATUS outer_status = 0;
  bool inner_ran = false;
  EFI_STATUS inner_status = 0;
  std::vector<uint8_t> registered_path;  // what SMM base Register received
  bool registered_path_null = false;
  SmmAccessAnswer smm_access;  // the in-SMM pass's question about SMRAM
};

// Driver accesses by device name (the bus's and address space's names,
// "msr" for MSRs).
using DeviceCounts = std::vector<std::pair<const char*, uint64_t>>;

// One SMI or mailbox call and the modeled time it spent in SMM.
struct SmiRecord {
  std::string label;
  uint64_t start_ns;
  uint64_t end_ns;
  uint64_t accesses;
  DeviceCounts devices;  // the accesses by device, most first
};

// Called after every access the driver makes, with what it cost; count
// accesses alike in a row (a poll on a steady status) come as one call.
using AccessObserver = void (*)(void* context, AccessKind kind, uint64_t address, unsigned size, uint64_t value,
                                uint64_t cost_ns, uint64_t count);

// What the outside world raises: a boot, a software SMI or a mailbox call.
// Observers are told when one begins and when it has ended; a run raised
// inside another (an SMI a start-up pass raises) is part of the outer one.
enum class RunKind : uint8_t { Boot, Smi, Call };
struct RunEvent {
  RunKind kind;
  uint8_t code;    // the SMI's sub-function (port 0xB3) or the call's function code
  bool ended;      // false: about to begin
  uint8_t result;  // a call's result, once ended
};
using RunObserver = void (*)(void* context, const RunEvent& event);
// The run's name as records, traces and findings give it: "boot",
// "smi 0xe3", "call 0x02" (short enough to need no allocation).
std::string RunLabel(RunKind kind, uint8_t code);

struct MachineSnapshot;

class Machine {
 public:
  explicit Machine(MachineConfig config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The engine runs the driver; the machine does not own it.
  void SetEngine(Engine* engine) { engine_ = engine; }
  Engine* engine() const { return engine_; }

  // --- Life cycle ---
  // Fresh power-on state from the configuration (driver not loaded).
  void PowerOn();
  // Loads the driver through both start-up passes.
  BootReport Boot();
  // Power cycle: CMOS, flash and variables kept, the rest back to power-on, driver loaded again.
  BootReport Reboot();
  bool booted() const { return booted_; }
  // Power-ons since the machine was made: the configuration's count, and
  // one for each PowerOn (Reboot included).
  uint64_t power_ons() const { return power_ons_; }
  // A boot is running: the start-up passes, before any SMI or call.
  bool booting() const { return booting_; }
  const BootReport& boot_report() const { return boot_report_; }

  // --- Raising the driver ---
  // Runs the handlers registered for a software SMI value (port 0xB2 writes come here).
  void RaiseSwSmi(uint8_t value);
  // Delivers a mailbox call; nullopt when no callback is registered.
  std::optional<uint8_t> MailboxCall(uint8_t code);

  // --- Accesses made by the driver ---
  uint32_t DriverIoRead(uint16_t port, unsigned size);
  // Byte reads of port until (value & mask) == wanted, at most max_reads:
  // true when one matched. Each read is made and accounted as by
  // DriverIoRead; while a device tells its reads stay as they are (the EC's
  // status before its next deadline, port 0x61 before its refresh toggle
  // flips) the run of them is accounted at once, unless hooks or a trace
  // sink watch every access.
  bool DriverIoPoll(uint16_t port, uint8_t mask, uint8_t wanted, uint32_t max_reads);
  // cpu::IoPoll8Stalled: the status reads of port with a wait of
  // stall_ticks on the PM timer at timer_port after each that does not
  // match, at most tries, each read made and accounted as by DriverIoRead.
  // On the keyboard controller's status, which stays as it is until a
  // write, and the PM block's timer, the reads after the first are worked
  // out without the bus and accounted at once (one run of status reads,
  // one of timer reads), unless hooks or a trace sink watch every access.
  bool DriverIoPollStalled(uint16_t port, uint8_t mask, uint8_t wanted, uint32_t tries, uint16_t timer_port,
                           uint32_t stall_ticks);
  void DriverIoWrite(uint16_t port, uint32_t value, unsigned size);
  uint64_t DriverMemRead(uint64_t address, unsigned size);
  void DriverMemWrite(uint64_t address, uint64_t value, unsigned size);
  uint64_t DriverMsrRead(uint32_t index);
  void DriverMsrWrite(uint32_t index, uint64_t value);
  void SetInterruptFlag(bool enabled) { interrupts_enabled_ = enabled; }
  bool interrupts_enabled() const { return interrupts_enabled_; }

  // --- Accesses from outside (not costed, counted or traced; devices see Origin::External) ---
  uint32_t ExternalIoRead(uint16_t port, unsigned size) { return bus_.Read(port, size, Origin::External); }
  void ExternalIoWrite(uint16_t port, uint32_t value, unsigned size) {
    bus_.Write(port, value, size, Origin::External);
  }
  uint64_t ExternalMemRead(uint64_t address, unsigned size) { return mem_.Read(address, size, Origin::External); }
  void ExternalMemWrite(uint64_t address, uint64_t value, unsigned size) {
    mem_.Write(address, value, size, Origin::External);
  }
  std::vector<uint8_t> ReadBytes(uint64_t address, uint64_t count);
  void WriteBytes(uint64_t address, const std::vector<uint8_t>& bytes);

  // --- Firmware services: what their operations do to the machine ---
  // (called by the firmware core, sim/fw/fw_core.h, which holds the rules)
  ServiceMode mode(ServiceId id) const { return config_.services[static_cast<int>(id)]; }
  bool in_smm() const { return in_smm_; }
  // SMM base Register: the path it was handed, then the SMRAM copy's entry.
  void NoteRegisteredPath(const uint8_t* path, uint64_t path_size);
  void RunSmmCopy();
  void AddSwSmiHandler(uint64_t handler, uint64_t value) { sw_smi_handlers_.push_back({handler, value}); }
  void AddThunkCall(const IA32_REGISTER_BLOCK& regs) { thunk_log_.push_back(regs); }
  void AddMailboxConfigure(const MailboxConfigure& args) { mailbox_configures_.push_back(args); }
  void SetMailboxCallback(uint64_t handler) { mailbox_callback_ = handler; }
  void NoteSmmAccessAnswer(const SmmAccessAnswer& answer) { boot_report_.smm_access = answer; }
  // The flash service's Erase and Write with plain arguments: the device's
  // erase and program, costed; EFI_DEVICE_ERROR when the service is failing
  // or the device refuses.
  EFI_STATUS FlashErase(uint64_t address, uint64_t size);
  EFI_STATUS FlashWrite(uint64_t address, uint64_t size, const uint8_t* data);
  void NoteServiceCall(const char* service, const char* operation, std::string detail, EFI_STATUS status);
  // The exit-boot-services event: from now on the boot-services table and
  // everything it points to belong to the operating system. A boot starts
  // with boot services valid again.
  void ExitBootServices() { boot_services_exited_ = true; }
  bool boot_services_exited() const { return boot_services_exited_; }
  // A firmware rule the driver broke, named (a call through boot services
  // after their exit); kept until taken, the first one since the last take.
  void NoteFirmwareFinding(std::string what) {
    if (firmware_finding_.empty()) firmware_finding_ = std::move(what);
  }
  std::string TakeFirmwareFinding() { return std::exchange(firmware_finding_, std::string()); }

  const std::vector<SwSmiRegistration>& sw_smi_handlers() const { return sw_smi_handlers_; }
  std::optional<uint64_t> mailbox_callback() const { return mailbox_callback_; }
  const std::vector<MailboxConfigure>& mailbox_configures() const { return mailbox_configures_; }
  const std::vector<IA32_REGISTER_BLOCK>& thunk_log() const { return thunk_log_; }
  const std::vector<ServiceCall>& service_calls() const { return service_calls_; }
  // Index in service_calls() of the first call after the last ClearLogs.
  size_t service_calls_at_clear() const { return service_calls_at_clear_; }

  // --- State and knobs ---
  MachineConfig& config() { return config_; }
  const MachineConfig& config() const { return config_; }
  Devices& dev() { return dev_; }
  const Devices& dev() const { return dev_; }
  VariableStore& variables() { return variables_; }
  VirtualClock& clock() { return clock_; }
  AddressSpace& memory() { return mem_; }
  PortBus& ports() { return bus_; }
  uint64_t mailbox_base() const { return config_.mailbox_base; }
  uint64_t oslevel_base() const { return config_.oslevel_base; }
  uint64_t setup_base() const { return config_.setup_base; }
  // Moves the ACPI PM block to follow the LPC bridge's ACPI base register.
  void RemapAcpiBase();
  // Moves the USB controllers' register blocks to follow their BARs.
  void RemapUsbBlocks() { UsbMap(&dev_.usb, dev_.pci, &mem_); }
  // Moves the network controller's register block to follow its BAR0.
  void RemapNetworkBlock() { NetworkMap(&dev_.network, dev_.pci, &mem_); }

  // --- Hooks on the driver's accesses (sim/access_hooks.h) ---
  AccessHooks& hooks() { return hooks_; }
  // Numbers the boots, SMIs and calls: changes when one begins and is
  // restored when a nested one ends, so that accesses can be told apart by run.
  uint64_t run_serial() const { return run_.serial; }
  // Driver accesses the run in progress has made, the one being made included.
  uint64_t run_accesses() const { return run_.accesses; }

  // --- Logs, counters, traces ---
  void ClearLogs();
  uint64_t CountOf(AccessKind kind, uint64_t address) const;
  // Whether memory and MSR accesses are counted by address (port accesses
  // always are). On by default; a run that copies hundreds of megabytes
  // would hold a count for every byte, so the fuzz targets, which read no
  // count, turn it off. Off, CountOf and AccessCounts show no memory or
  // MSR access.
  void SetAddressCounts(bool on) { address_counts_ = on; }
  // Every kind and address the driver accessed since the last ClearLogs,
  // with how often: ports first, in port order, then the rest by kind.
  struct AccessCount {
    AccessKind kind;
    uint64_t address;
    uint64_t count;
  };
  std::vector<AccessCount> AccessCounts() const;
  uint64_t driver_accesses() const { return access_seq_; }
  void SetTraceSink(std::function<void(const TraceEvent&)> sink) { trace_sink_ = std::move(sink); }
  // What decides which memory accesses the trace shows as <redacted>
  // (value 0); null, the default, redacts nothing. Not owned.
  void SetRedactor(Redactor* redactor) { redactor_ = redactor; }
  bool tracing() const { return static_cast<bool>(trace_sink_); }
  const std::string& context() const { return context_; }
  // The latest boots, SMIs and calls since power-on, oldest first: at most
  // kSmiRecordsKept of them, besides those from the number a reader holds
  // (HoldSmiRecordsFrom) on, so that a long run keeps no record of every
  // call. Numbered from 0 at power-on: the first kept is number
  // smi_records_first(), the next to come smi_record_count().
  static constexpr size_t kSmiRecordsKept = 4096;
  const std::deque<SmiRecord>& smi_records() const { return smi_records_; }
  uint64_t smi_records_first() const { return smi_records_first_; }
  uint64_t smi_record_count() const { return smi_records_first_ + smi_records_.size(); }
  // Record number n, or null when it has not come or is no longer kept.
  const SmiRecord* SmiRecordNumber(uint64_t n) const {
    return n >= smi_records_first_ && n < smi_record_count() ? &smi_records_[n - smi_records_first_] : nullptr;
  }
  // Keeps the records from number n on, however many come, until the same
  // reader holds another number (UINT64_MAX: none): a reader that reads
  // them back later (the trace's residencies, the wait watch).
  void HoldSmiRecordsFrom(const void* reader, uint64_t n) {
    if (n == UINT64_MAX)
      smi_record_holds_.erase(reader);
    else
      smi_record_holds_[reader] = n;
  }
  std::string TakeEngineFault();
  // "runaway in CONTEXT" when a boot, SMI or call has been stopped past the
  // runaway budget since the last take (CONTEXT where it was stopped, such
  // as "smi 0xfe" or "boot smm"); empty otherwise.
  std::string TakeRunaway();
  // Stops the boot, SMI or call running at its next access, as a runaway
  // is stopped but without reporting one (an observer that has seen
  // enough); nothing when none is running.
  void StopRun() {
    if (run_.active) run_.stopped = true;
  }
  void SetAccessObserver(AccessObserver observer, void* context) {
    observer_ = observer;
    observer_context_ = context;
  }
  // The observer set now, for one that is set after it to pass accesses on.
  AccessObserver access_observer() const { return observer_; }
  void* access_observer_context() const { return observer_context_; }
  void SetRunObserver(RunObserver observer, void* context) {
    run_observer_ = observer;
    run_observer_context_ = context;
  }

  // --- Snapshots ---
  // The machine and the driver in it as they stand, between SMIs (the
  // counters of CountOf aside); null when the engine cannot save its state.
  std::shared_ptr<const MachineSnapshot> Save();
  // Back to a snapshot of this machine: false, with nothing changed, when
  // the engine has loaded the driver anew since it was taken.
  bool Restore(const MachineSnapshot& snapshot);

 private:
  // Until when (exclusive) a byte read of port made at time at reads the
  // same again, as its device tells; 0 when it does not.
  uint64_t PortSteadyUntil(uint16_t port, uint64_t at) const;
  void Account(AccessKind kind, uint64_t address, unsigned size, uint64_t value, uint64_t cost);
  // Accounts count reads of port already costed on the clock (a folded poll).
  void AccountReads(uint16_t port, unsigned size, uint64_t value, uint64_t cost, uint64_t count);
  // device: the name Account found for the access.
  void Trace(AccessKind kind, uint64_t address, unsigned size, uint64_t value, uint64_t cost, const char* device,
             bool secret);
  void WireDevices();
  template <typename Fn>
  void InSmm(const std::string& label, Fn fn);
  // Runs fn as one run of the driver with its own runaway budget; true when
  // the run was stopped.
  template <typename Fn>
  bool AsRun(Fn fn);
  // Records a boot, SMI or call that began at start_ns with the access
  // sequence at seq; its device counts are the totals since the mark
  // MarkDeviceTotals gave at its start.
  size_t MarkDeviceTotals();
  void Record(const std::string& label, uint64_t start_ns, uint64_t seq, size_t totals_mark);
  // Counts a driver access against the run's budget. Past it, the engine is
  // told to stop the driver and false is returned: the access is not made.
  bool Admit();
  void Hook(HookTime when, AccessKind kind, uint64_t address, unsigned size, uint64_t value) {
    if (hooks_.active()) hooks_.Run(when, {kind, address, size, value, run_.serial});
  }

  MachineConfig config_;
  Devices dev_;
  VariableStore variables_;
  VirtualClock clock_;
  PortBus bus_;
  AddressSpace mem_;
  Engine* engine_ = nullptr;

  bool booted_ = false;
  uint64_t power_ons_ = 0;
  bool booting_ = false;
  bool in_smm_ = false;
  bool boot_services_exited_ = false;
  std::string firmware_finding_;  // for TakeFirmwareFinding
  bool interrupts_enabled_ = true;
  BootReport boot_report_;
  std::vector<SwSmiRegistration> sw_smi_handlers_;
  std::optional<uint64_t> mailbox_callback_;
  std::vector<MailboxConfigure> mailbox_configures_;
  std::vector<IA32_REGISTER_BLOCK> thunk_log_;
  std::vector<ServiceCall> service_calls_;
  size_t service_calls_at_clear_ = 0;

  // The boot, SMI or call in progress and its accesses so far.
  struct Run {
    bool active = false;
    bool stopped = false;
    uint64_t accesses = 0;
    uint64_t serial = 0;
  };
  Run run_;
  uint64_t runs_ = 0;
  AccessHooks hooks_;
  std::string runaway_;  // for TakeRunaway
  std::string context_ = "idle";
  std::deque<SmiRecord> smi_records_;
  uint64_t smi_records_first_ = 0;                    // the number of smi_records_.front()
  std::map<const void*, uint64_t> smi_record_holds_;  // reader -> kept from this number on
  uint64_t access_seq_ = 0;
  AddressCounts counts_[static_cast<int>(AccessKind::Count)];  // by kind, then port or address
  bool address_counts_ = true;
  DeviceCounts device_totals_;  // every driver access since the machine was made
  size_t last_device_ = 0;      // the entry of device_totals_ hit last
  // The totals at the start of each boot, SMI or call in progress, outer
  // first (one may raise another), kept from run to run to spare an
  // allocation per call.
  std::vector<uint64_t> totals_marked_;
  std::function<void(const TraceEvent&)> trace_sink_;
  Redactor* redactor_ = nullptr;
  AccessObserver observer_ = nullptr;
  void* observer_context_ = nullptr;
  RunObserver run_observer_ = nullptr;
  void* run_observer_context_ = nullptr;
  int outside_runs_ = 0;  // runs the outside world raised, in progress (nested ones too)
  // Tells the run observer of a run raised from outside, when it is not inside another.
  void NoteRun(RunKind kind, uint8_t code, bool ended, uint8_t result = 0);
};

// The built-in default machine: a complete, consistent power-on state.
MachineConfig DefaultMachineConfig();

}  // namespace sim
