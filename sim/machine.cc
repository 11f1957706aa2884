/*
 * Runs a driver against simulated devices and keeps account of what it does. Each driver access is
 * first admitted against the current run's budget, then costed on the virtual clock, counted,
 * optionally traced, and carried out on the port bus, the address space or the MSR map. A boot,
 * software SMI or mailbox call opens a run, hands control to the engine and ends as one record.
 * Runs can nest, because a port write may raise an SMI before the write returns, so run state and
 * device marks are saved and restored in stack order. SetEngine must come before Boot or anything
 * that runs a handler.
 */
#include "sim/machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/guids.h"
#include "platform/timer_poll.h"

namespace sim {

namespace {

constexpr uint32_t kLpcBridge = kLpcBridgeBdf;
constexpr uint8_t kSwSmiCommand = kSwSmiValue;
const std::u16string kSetupName = u"Setup";

}  // namespace

// Each hex digit comes from one half of the code: for a Call with 0x5A, 0x5A >> 4 is 5 and 0x5A &
// 0xF is 10, giving "call 0x5a". For a boot the code is ignored.
std::string RunLabel(RunKind kind, uint8_t code) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* what = kind == RunKind::Smi ? "smi 0x" : kind == RunKind::Call ? "call 0x" : nullptr;
  if (what == nullptr) return "boot";
  std::string label(what);
  label += kHex[code >> 4];
  label += kHex[code & 0xF];
  return label;
}

// The variables and the power-on count are taken over here and not in PowerOn, which reads the
// first and increments the second. Later power-ons therefore keep the variables as the driver left
// them, and a configured count of 0 reads 1 after construction.
Machine::Machine(MachineConfig config) : config_(std::move(config)) {
  variables_ = config_.variables;
  power_ons_ = config_.power_ons;
  PowerOn();
}

Machine::~Machine() = default;

void Machine::PowerOn() {
  ++power_ons_;
  // This assignment also replaces the clock pointers and callbacks inside the devices with the
  // configuration's, so WireDevices has to run after it, once the bus and memory have been emptied
  // and the RAM added.
  dev_ = config_.devices;
  clock_.Set(0);
  bus_.Clear();
  mem_.Clear();
  for (const RamRegionConfig& r : config_.ram) mem_.AddRam(r.name.c_str(), r.base, r.size);
  WireDevices();
  for (const MemoryInit& m : config_.memory) WriteBytes(m.address, m.bytes);
  // SetupData is the live copy of the Setup variable.
  if (const Variable* setup = variables_.Find(kSetupName, guids::kSetupVariable);
      setup != nullptr && config_.setup_size) {
    // Works on a copy, so that cutting it to the region's size leaves the stored variable whole. A
    // 600-byte variable with a setup_size of 512 puts its first 512 bytes in memory; a shorter one
    // leaves the rest of the region as the memory list set it.
    std::vector<uint8_t> bytes = setup->data;
    if (bytes.size() > config_.setup_size) bytes.resize(config_.setup_size);
    WriteBytes(config_.setup_base, bytes);
  }
  booted_ = false;
  in_smm_ = false;
  boot_services_exited_ = false;
  firmware_finding_.clear();
  interrupts_enabled_ = true;
  boot_report_ = {};
  sw_smi_handlers_.clear();
  mailbox_callback_.reset();
  mailbox_configures_.clear();
  thunk_log_.clear();
  service_calls_.clear();
  smi_records_.clear();
  smi_records_first_ = 0;
  run_ = {};
  runaway_.clear();
  context_ = "idle";
  // Comes after service_calls_ is emptied, so the index it stores in service_calls_at_clear_ is 0.
  ClearLogs();
}

void Machine::WireDevices() {
  dev_.ec.clock = &clock_;
  dev_.pm.clock = &clock_;
  dev_.sysctl.clock = &clock_;
  // Zero stands for "not mapped yet": RemapAcpiBase acts only when the base differs, so a base
  // copied from the configuration would otherwise keep the block off the freshly cleared bus.
  dev_.pm.base = 0;
  CmosMap(&dev_.cmos, &bus_);
  EcMap(&dev_.ec, &bus_, &mem_);
  PciMap(&dev_.pci, &bus_, &mem_);
  SystemControlMap(&dev_.sysctl, &bus_);
  ApmMap(&dev_.apm, &bus_);
  DelayPortMap(&dev_.delay, &bus_);
  SwitchLinesMap(&dev_.switch_lines, &bus_);
  KbcMap(&dev_.kbc, &bus_);
  Ps2AuxAttach(&dev_.aux, &dev_.kbc);
  FlashMap(&dev_.flash, &mem_, kEcRamWindowBase, kEcRamWindowSize);
  // Runs inside the driver's own port write, so the whole SMI has been handled before that write
  // returns. Other command values raise nothing.
  dev_.apm.on_command = [this](uint8_t value) {
    if (value == kSwSmiCommand) RaiseSwSmi(value);
  };
  // Each test asks whether the written bytes overlap a register, not whether the offsets are
  // equal. For the two-byte ACPI base at offset R, a 4-byte write at R-2 covers R-2 to R+1 and
  // counts, as does one byte at R+1, while a write at R+2 does not. The USB BARs are 8 bytes wide,
  // so writing just the upper half also moves the block.
  dev_.pci.on_write = [this](uint32_t bdf, uint16_t reg, unsigned size, Origin origin) {
    IntegratedGraphicsConfigWrite(&dev_.graphics, dev_.pci, bdf, reg, size, origin);
    if (bdf == kLpcBridge && reg <= kLpcAcpiBase + 1 && reg + size > kLpcAcpiBase) RemapAcpiBase();
    if ((bdf == kXhciBdf || bdf == kEhciBdf) && reg < kUsbBarRegister + 8 && reg + size > kUsbBarRegister)
      UsbMap(&dev_.usb, dev_.pci, &mem_);
    if (bdf == kNetworkBdf && reg < kPciBar0 + 4 && reg + size > kPciBar0) RemapNetworkBlock();
  };
  // The callback above sees only later writes, so the addresses already in PCI configuration space
  // at power-on are applied by hand.
  RemapAcpiBase();
  dev_.usb.xhci.base = 0;
  dev_.usb.ehci.base = 0;
  UsbMap(&dev_.usb, dev_.pci, &mem_);
  dev_.network.base = 0;
  RemapNetworkBlock();
}

// The mask drops the register's bits that are not part of the address. Writing the same base again
// leaves the port map alone, which also keeps its change count steady for Restore.
void Machine::RemapAcpiBase() {
  uint16_t base = static_cast<uint16_t>(dev_.pci.Read(kLpcBridge, kLpcAcpiBase, 2) & kLpcAcpiBaseMask);
  if (base != dev_.pm.base) AcpiPmMap(&dev_.pm, &bus_, base);
}

template <typename Fn>
bool Machine::AsRun(Fn fn) {
  // A nested run gets a full budget of its own, and its accesses are not charged to the outer run.
  // Putting the outer state back also means that stopping the inner run does not stop the outer
  // one.
  Run outer = run_;  // a start-up pass may raise an SMI of its own
  run_ = Run{true, false, 0, ++runs_};
  fn();
  bool stopped = run_.stopped;
  run_ = outer;
  return stopped;
}

// Pushes the current total of each known device onto a shared stack and returns where this run's
// part begins. With two devices known, an outer run gets mark 0 and a run nested in it mark 2.
// Each mark must be given to Record once, innermost first, since Record cuts the stack back to it.
size_t Machine::MarkDeviceTotals() {
  size_t mark = totals_marked_.size();
  for (const auto& [device, n] : device_totals_) totals_marked_.push_back(n);
  return mark;
}

void Machine::Record(const std::string& label, uint64_t start_ns, uint64_t seq, size_t totals_mark) {
  const uint64_t* before = totals_marked_.data() + totals_mark;
  size_t marked = totals_marked_.size() - totals_mark;  // devices that existed at the start
  // Entries of device_totals_ are only ever appended, so index i names the same device now as at
  // the mark, and a device first seen during the run counts from 0. With marks {5, 9} and totals
  // {5, 12, 4} the differences are 0, 3 and 4: the third device is listed first, then the second.
  // Accesses of a nested run are included in the outer run's figures.
  auto since = [&](size_t i) { return device_totals_[i].second - (i < marked ? before[i] : 0); };
  size_t changed = 0;
  for (size_t i = 0; i < device_totals_.size(); ++i) changed += since(i) != 0;
  DeviceCounts devices;
  devices.reserve(changed);
  // Most first, devices alike in count in the order they were first seen
  // (an insertion sort: a call touches a handful of devices).
  for (size_t i = 0; i < device_totals_.size(); ++i) {
    uint64_t n = since(i);
    if (n == 0) continue;
    devices.emplace_back(device_totals_[i].first, n);
    for (size_t j = devices.size() - 1; j > 0 && devices[j - 1].second < n; --j) std::swap(devices[j - 1], devices[j]);
  }
  totals_marked_.resize(totals_mark);
  smi_records_.push_back({label, start_ns, clock_.now_ns(), access_seq_ - seq, std::move(devices)});
  // The lowest number that a reader holds limits the trimming; with no readers the limit is
  // UINT64_MAX. At 4097 records starting from number 0, one is dropped and the first becomes 1,
  // but a hold on number 0 keeps them all, and the deque grows past kSmiRecordsKept.
  uint64_t held = UINT64_MAX;
  for (const auto& [reader, n] : smi_record_holds_) held = std::min(held, n);
  while (smi_records_.size() > kSmiRecordsKept && smi_records_first_ < held) {
    smi_records_.pop_front();
    ++smi_records_first_;
  }
}

void Machine::NoteRun(RunKind kind, uint8_t code, bool ended, uint8_t result) {
  // The count drops before the test at the end and rises after it at the beginning, so both ends
  // of the outermost run see 0. For a boot that raises an SMI the count goes 0, 1, 2, 1, 0, and
  // the observer hears of the boot's start and end but not of the SMI. Begin and end calls must
  // stay paired.
  if (ended) --outside_runs_;
  if (run_observer_ != nullptr && outside_runs_ == 0) run_observer_(run_observer_context_, {kind, code, ended, result});
  if (!ended) ++outside_runs_;
}

BootReport Machine::Boot() {
  NoteRun(RunKind::Boot, 0, false);
  // Cleared before the engine runs, because services called during start-up fill in other fields
  // of the report while RunEntry is still working.
  boot_report_ = {};
  boot_services_exited_ = false;
  context_ = "boot";
  uint64_t start = clock_.now_ns();
  uint64_t seq = access_seq_;
  size_t mark = MarkDeviceTotals();
  booting_ = true;
  AsRun([&] { boot_report_.outer_status = engine_->RunEntry(*this); });
  booting_ = false;
  Record("boot", start, seq, mark);
  context_ = "idle";
  // Set whatever the outcome: a boot that returned an error or was stopped as a runaway counts as
  // booted too. The report's status and TakeRunaway tell these apart.
  booted_ = true;
  NoteRun(RunKind::Boot, 0, true);
  return boot_report_;
}

BootReport Machine::Reboot() {
  // PowerOn overwrites dev_, so what must survive is copied out first and put back before the
  // driver starts. Assigning into the existing members keeps valid the pointers that WireDevices
  // handed to the bus and memory. Variables need no copy, as PowerOn leaves them alone.
  CmosState cmos = dev_.cmos;
  auto flash = dev_.flash.blocks;
  PowerOn();
  dev_.cmos = cmos;
  dev_.flash.blocks = std::move(flash);
  return Boot();
}

template <typename Fn>
void Machine::InSmm(const std::string& label, Fn fn) {
  std::string saved_context = context_;
  bool saved_if = interrupts_enabled_;
  context_ = label;
  in_smm_ = true;
  interrupts_enabled_ = false;  // SMM runs with interrupts off
  uint64_t start = clock_.now_ns();
  uint64_t seq = access_seq_;
  size_t mark = MarkDeviceTotals();
  // The result is not used: a run that was stopped is still recorded, with the time and accesses
  // it had used by then.
  AsRun(fn);
  Record(label, start, seq, mark);
  interrupts_enabled_ = saved_if;
  // Plain false is enough, with no saved value, because RaiseSwSmi and MailboxCall both turn back
  // when already in SMM. The context does need restoring, since an SMI can come in the middle of a
  // boot.
  in_smm_ = false;
  context_ = saved_context;
}

bool Machine::Admit() {
  if (!run_.active) return true;  // a test or tool calling driver code directly
  // With a budget of N, accesses 1 to N pass and number N+1 stops the run. After that the count
  // stands still and each further access is refused.
  if (!run_.stopped && ++run_.accesses <= config_.runaway_budget) return true;
  // A run stopped by StopRun arrives here with the flag already set, so it is ended without a
  // runaway report. If several runs run away before the text is taken, the first is kept.
  if (!run_.stopped) {
    run_.stopped = true;
    if (runaway_.empty()) runaway_ = "runaway in " + context_;
  }
  engine_->StopRunaway();
  return false;
}

std::string Machine::TakeRunaway() { return std::exchange(runaway_, std::string()); }

void Machine::RaiseSwSmi(uint8_t value) {
  if (in_smm_) {
    NoteServiceCall("smi", "raise", fmt::format("0x{:02x} while in SMM, ignored", value), EFI_SUCCESS);
    return;
  }
  // Read before the handlers run, since they may write the status port; the start, the label and
  // the end of the run must all carry the same code.
  uint8_t sub = dev_.apm.status;
  NoteRun(RunKind::Smi, sub, false);
  InSmm(RunLabel(RunKind::Smi, sub), [&] {
    // Loops over a copy, because a handler may register another one and so reallocate the vector.
    // A handler added this way first runs at the next SMI.
    for (const SwSmiRegistration& r : std::vector<SwSmiRegistration>(sw_smi_handlers_))
      if (r.value == value) engine_->RunSwSmiHandler(*this, r);
  });
  NoteRun(RunKind::Smi, sub, true);
}

std::optional<uint8_t> Machine::MailboxCall(uint8_t code) {
  if (!mailbox_callback_ || in_smm_) return std::nullopt;
  uint8_t result = 0;
  // Copied out so that the call goes on with the same handler even if the callback is replaced
  // while it runs.
  uint64_t handler = *mailbox_callback_;
  NoteRun(RunKind::Call, code, false);
  InSmm(RunLabel(RunKind::Call, code), [&] { result = engine_->RunMailboxHandler(*this, handler, code); });
  NoteRun(RunKind::Call, code, true, result);
  return result;
}

// --- Driver accesses ---

void Machine::Account(AccessKind kind, uint64_t address, unsigned size, uint64_t value, uint64_t cost) {
  // Time moves before the event is built, so a trace event's time_ns is the moment the access
  // ended, and sequence numbers start from 1.
  clock_.Advance(cost);
  ++access_seq_;
  const char* device;
  if (kind == AccessKind::IoRead || kind == AccessKind::IoWrite) {
    counts_[static_cast<int>(kind)].Add(address & 0xFFFF);
    device = bus_.NameOf(static_cast<uint16_t>(address));
  } else {
    if (address_counts_) counts_[static_cast<int>(kind)].Add(address);
    device = kind == AccessKind::MemRead || kind == AccessKind::MemWrite ? mem_.NameOf(address) : "msr";
  }
  // Names are held by pointer (they live as long as the program); a loop
  // keeps reaching one device, so the entry hit last is tried first.
  if (last_device_ >= device_totals_.size() || device_totals_[last_device_].first != device) {
    last_device_ = 0;
    while (last_device_ < device_totals_.size() && device_totals_[last_device_].first != device) ++last_device_;
    if (last_device_ == device_totals_.size()) device_totals_.emplace_back(device, 0);
  }
  ++device_totals_[last_device_].second;
  // The redactor is asked about memory accesses whether or not a trace sink is set. Its answer
  // affects the trace alone; the observer is given the value as it is.
  bool secret = redactor_ != nullptr && (kind == AccessKind::MemRead || kind == AccessKind::MemWrite) &&
                redactor_->Secret(*this, kind, address, size, value);
  if (trace_sink_) Trace(kind, address, size, value, cost, device, secret);
  if (observer_) observer_(observer_context_, kind, address, size, value, cost, 1);
}

void Machine::Trace(AccessKind kind, uint64_t address, unsigned size, uint64_t value, uint64_t cost, const char* device,
                    bool secret) {
  TraceEvent e{};
  e.seq = access_seq_;
  e.time_ns = clock_.now_ns();
  e.cost_ns = cost;
  e.kind = kind;
  e.size = static_cast<uint8_t>(size);
  e.address = address;
  e.value = value;
  // Borrowed from context_, which InSmm reassigns when a run starts and ends. A sink that keeps
  // events beyond the call has to copy the text.
  e.context = context_.c_str();
  e.device = device;
  switch (kind) {
    case AccessKind::IoRead:
    case AccessKind::IoWrite:
      e.detail =
          bus_.Describe(static_cast<uint16_t>(address), kind == AccessKind::IoWrite, static_cast<uint32_t>(value));
      break;
    case AccessKind::MemRead:
    case AccessKind::MemWrite:
      e.detail = mem_.Describe(address, kind == AccessKind::MemWrite, value);
      // The description is built from the value and could show it, so it is replaced along with
      // the value. Address, size and device stay visible.
      if (secret) {
        e.value = 0;
        e.detail = "<redacted>";
        e.redacted = true;
      }
      break;
    default: e.detail = fmt::format("msr 0x{:x}", address); break;
  }
  trace_sink_(e);
}

// What a refused read answers (the engine is stopping the driver).
constexpr uint64_t kRefusedRead = ~uint64_t{0};

uint32_t Machine::DriverIoRead(uint16_t port, unsigned size) {
  if (!Admit()) return static_cast<uint32_t>(kRefusedRead);
  Hook(HookTime::Before, AccessKind::IoRead, port, size, 0);
  // The device is read before Account moves the clock, so it answers for the time at which the
  // access starts. DriverIoPoll and the copied clock in DriverIoPollStalled depend on this order.
  uint32_t v = bus_.Read(port, size, Origin::Driver);
  Account(AccessKind::IoRead, port, size, v, config_.costs.Of(bus_.CostOf(port)));
  Hook(HookTime::After, AccessKind::IoRead, port, size, v);
  return v;
}

uint64_t Machine::PortSteadyUntil(uint16_t port, uint64_t at) const {
  // The ops table's address identifies the device behind the port, which is what makes the cast of
  // its opaque pointer valid. The answer 0 is never later than the current time, so the caller
  // does not fold any reads.
  const PortOps* ops = bus_.OpsOf(port);
  if (ops == &kEcPortOps && IsEcCommandPort(port))
    return EcStatusSteadyUntil(static_cast<const EcState*>(bus_.OpaqueOf(port)), at);
  if (ops == &kSysCtlPortOps) return SysCtlSteadyUntil(static_cast<const SystemControlState*>(bus_.OpaqueOf(port)), at);
  return 0;
}

bool Machine::DriverIoPoll(uint16_t port, uint8_t mask, uint8_t wanted, uint32_t max_reads) {
  uint64_t done = 0;
  while (done < max_reads) {
    uint8_t v = static_cast<uint8_t>(DriverIoRead(port, 1));
    ++done;
    if ((v & mask) == wanted) return true;
    if (run_.stopped || hooks_.active() || trace_sink_) continue;
    // v was read at now - cost; the reads from now on that come before the
    // device's next change after that read v again.
    uint64_t now = clock_.now_ns(), cost = config_.costs.Of(bus_.CostOf(port));
    uint64_t until = PortSteadyUntil(port, now - cost);
    if (until <= now) continue;
    uint64_t same = max_reads - done;
    // Counts the reads that start before until, the first of them at now. With now 5000, cost 1000
    // and until 7500 they start at 5000, 6000 and 7000: 2499 / 1000 + 1 = 3. The -1 leaves out a
    // read that would start exactly at until. At zero cost the clock never moves, so all remaining
    // reads are alike.
    if (cost != 0 && until != UINT64_MAX) same = std::min(same, (until - now - 1) / cost + 1);
    // The inner min keeps the subtraction from wrapping when the count is already past the budget.
    // If nothing is left, the loop goes back to a real read, and Admit stops the run there.
    if (run_.active) same = std::min(same, config_.runaway_budget - std::min(config_.runaway_budget, run_.accesses));
    if (same == 0) continue;
    run_.accesses += same;
    clock_.Advance(cost * same);
    AccountReads(port, 1, v, cost, same);
    done += same;
  }
  return false;
}

bool Machine::DriverIoPollStalled(uint16_t port, uint8_t mask, uint8_t wanted, uint32_t tries, uint16_t timer_port,
                                  uint32_t stall_ticks) {
  auto read_status = [&] { return static_cast<uint8_t>(DriverIoRead(port, 1)); };
  auto read_timer = [&] { return DriverIoRead(timer_port, 4); };
  if (tries == 0) return false;
  uint8_t v = read_status();
  if ((v & mask) == wanted) return true;
  // The keyboard controller's status changes only with a write to it, so
  // every read of the poll reads v again, and the PM timer reads as its
  // clock says (or its stuck value): the rest of the poll is worked out on
  // a copy of the clock and accounted at once, unless something watches
  // every access or it would run past the runaway budget.
  bool pm_timer = bus_.OpsOf(timer_port) == &kAcpiPmPortOps &&
                  static_cast<unsigned>(timer_port - dev_.pm.base) == kAcpiPmTimerOffset;
  if (!run_.stopped && !hooks_.active() && !trace_sink_ && bus_.OpsOf(port) == &kKbcPortOps &&
      port == kKbcCommandPort && pm_timer) {
    uint64_t status_cost = config_.costs.Of(bus_.CostOf(port)), timer_cost = config_.costs.Of(bus_.CostOf(timer_port));
    uint64_t now = clock_.now_ns(), timer_reads = 0;
    uint32_t last = 0;
    // Reads the copied clock first and adds the cost afterwards, in the same order as a real timer
    // read, so the stalls end after the same number of reads.
    auto timer_at = [&] {
      last = dev_.pm.timer_stuck ? dev_.pm.timer_stuck_value : PmTimerTicksAt(now);
      now += timer_cost;
      ++timer_reads;
      return last;
    };
    auto status_at = [&] {
      now += status_cost;
      return v;
    };
    cpu::WaitTimerTicks(stall_ticks, timer_at);
    cpu::PollWithStalls(mask, wanted, tries - 1, stall_ticks, status_at, timer_at);
    // v has already failed to match and does not change, so the poll uses up all its remaining
    // tries and the result is false.
    uint64_t status_reads = tries - 1;
    uint64_t left = config_.runaway_budget - std::min(config_.runaway_budget, run_.accesses);
    // Up to here only local copies have changed. If the reads would not fit in the budget, the
    // real loop below repeats the work from the same state, and the run stops at the exact access
    // that exceeds it.
    if (!run_.active || status_reads + timer_reads <= left) {
      run_.accesses += run_.active ? status_reads + timer_reads : 0;
      // One run of each, the status reads and then the timer's (given as its
      // last reading), the clock advanced by each as it is accounted.
      clock_.Advance(status_cost * status_reads);
      AccountReads(port, 1, v, status_cost, status_reads);
      clock_.Advance(timer_cost * timer_reads);
      AccountReads(timer_port, 4, last, timer_cost, timer_reads);
      return false;
    }
  }
  cpu::WaitTimerTicks(stall_ticks, read_timer);
  return cpu::PollWithStalls(mask, wanted, tries - 1, stall_ticks, read_status, read_timer);
}

void Machine::AccountReads(uint16_t port, unsigned size, uint64_t value, uint64_t cost, uint64_t count) {
  // Without this, a poll with a single try would add an empty device entry and call the observer
  // with a count of 0. Unlike Account, this function leaves the clock to its caller and writes no
  // trace.
  if (count == 0) return;
  access_seq_ += count;
  counts_[static_cast<int>(AccessKind::IoRead)].Add(port, count);
  const char* device = bus_.NameOf(port);
  if (last_device_ >= device_totals_.size() || device_totals_[last_device_].first != device) {
    last_device_ = 0;
    while (last_device_ < device_totals_.size() && device_totals_[last_device_].first != device) ++last_device_;
    if (last_device_ == device_totals_.size()) device_totals_.emplace_back(device, 0);
  }
  device_totals_[last_device_].second += count;
  if (observer_) observer_(observer_context_, AccessKind::IoRead, port, size, value, cost, count);
}

void Machine::DriverIoWrite(uint16_t port, uint32_t value, unsigned size) {
  if (!Admit()) return;
  // Accounted before the write takes effect, so that an SMI it raises
  // follows the write in the trace.
  Account(AccessKind::IoWrite, port, size, value, config_.costs.Of(bus_.CostOf(port)));
  Hook(HookTime::Before, AccessKind::IoWrite, port, size, value);
  // May run a complete SMI before it returns, so the After hook below fires once that SMI is over
  // and the outer run's serial is back.
  bus_.Write(port, value, size, Origin::Driver);
  Hook(HookTime::After, AccessKind::IoWrite, port, size, value);
}

uint64_t Machine::DriverMemRead(uint64_t address, unsigned size) {
  if (!Admit()) return kRefusedRead;
  Hook(HookTime::Before, AccessKind::MemRead, address, size, 0);
  uint64_t v = mem_.Read(address, size, Origin::Driver);
  Account(AccessKind::MemRead, address, size, v, config_.costs.Of(mem_.CostOf(address)));
  Hook(HookTime::After, AccessKind::MemRead, address, size, v);
  return v;
}

void Machine::DriverMemWrite(uint64_t address, uint64_t value, unsigned size) {
  if (!Admit()) return;
  Account(AccessKind::MemWrite, address, size, value, config_.costs.Of(mem_.CostOf(address)));
  Hook(HookTime::Before, AccessKind::MemWrite, address, size, value);
  mem_.Write(address, value, size, Origin::Driver);
  Hook(HookTime::After, AccessKind::MemWrite, address, size, value);
}

uint64_t Machine::DriverMsrRead(uint32_t index) {
  if (!Admit()) return kRefusedRead;
  Hook(HookTime::Before, AccessKind::MsrRead, index, 8, 0);
  // Uses find so that reading an MSR nobody has set gives 0 without adding it to the map.
  auto it = dev_.msrs.find(index);
  uint64_t v = it == dev_.msrs.end() ? 0 : it->second;
  Account(AccessKind::MsrRead, index, 8, v, config_.costs.Of(CostClass::Msr));
  Hook(HookTime::After, AccessKind::MsrRead, index, 8, v);
  return v;
}

void Machine::DriverMsrWrite(uint32_t index, uint64_t value) {
  if (!Admit()) return;
  Account(AccessKind::MsrWrite, index, 8, value, config_.costs.Of(CostClass::Msr));
  Hook(HookTime::Before, AccessKind::MsrWrite, index, 8, value);
  dev_.msrs[index] = value;
  Hook(HookTime::After, AccessKind::MsrWrite, index, 8, value);
}

std::vector<uint8_t> Machine::ReadBytes(uint64_t address, uint64_t count) {
  std::vector<uint8_t> out(count);
  mem_.ReadBytes(address, out.data(), count, Origin::External);
  return out;
}

void Machine::WriteBytes(uint64_t address, const std::vector<uint8_t>& bytes) {
  mem_.WriteBytes(address, bytes.data(), bytes.size(), Origin::External);
}

// --- Logs ---

void Machine::ClearLogs() {
  // Affects only what is counted or logged since the last clear. Run records, device totals and
  // the access sequence carry on, and service calls stay in their list with just the starting
  // index moved.
  for (auto& m : counts_) m.Clear();
  dev_.ec.log.clear();
  dev_.kbc.log.clear();
  dev_.apm.log.clear();
  dev_.aux.received.clear();
  dev_.usb.xhci.writes.clear();
  dev_.usb.ehci.writes.clear();
  dev_.network.writes.clear();
  dev_.pm.processor_control_log.clear();
  dev_.graphics.events.clear();
  dev_.flash.ClearLog();
  dev_.delay.writes = 0;
  thunk_log_.clear();
  service_calls_at_clear_ = service_calls_.size();
}

// Port counts are keyed by 16 bits, so a larger address answers 0 instead of the count of some
// other port.
uint64_t Machine::CountOf(AccessKind kind, uint64_t address) const {
  if (kind == AccessKind::IoRead || kind == AccessKind::IoWrite)
    return address > 0xFFFF ? 0 : counts_[static_cast<int>(kind)].Of(address);
  return counts_[static_cast<int>(kind)].Of(address);
}

std::vector<Machine::AccessCount> Machine::AccessCounts() const {
  std::vector<AccessCount> out;
  for (int k = 0; k < static_cast<int>(AccessKind::Count); ++k)
    for (const auto& [address, count] : counts_[k].All()) out.push_back({static_cast<AccessKind>(k), address, count});
  return out;
}

// --- Snapshots ---

struct MachineSnapshot {
  MachineConfig config;  // knobs set live change it too
  // The copy holds callbacks bound to the machine and pointers to its clock, and the bus copy
  // points at its devices. A snapshot therefore fits only the machine that made it.
  Devices dev;
  VariableStore variables;
  VirtualClock clock;
  PortBus bus;
  AddressSpace::Copy memory;
  bool booted;
  bool boot_services_exited;
  BootReport boot_report;
  std::vector<SwSmiRegistration> sw_smi_handlers;
  std::optional<uint64_t> mailbox_callback;
  std::vector<MailboxConfigure> mailbox_configures;
  std::vector<IA32_REGISTER_BLOCK> thunk_log;
  std::vector<ServiceCall> service_calls;
  size_t service_calls_at_clear;
  std::deque<SmiRecord> smi_records;
  uint64_t smi_records_first;
  uint64_t access_seq;
  std::shared_ptr<const EngineState> engine;
};

std::shared_ptr<const MachineSnapshot> Machine::Save() {
  if (in_smm_ || engine_ == nullptr) return nullptr;
  auto engine = engine_->SaveState();
  if (engine == nullptr) return nullptr;
  // Filled by position, so the order must follow the struct's fields; the two neighbouring bools
  // would swap without a compile error. The power-on count, device totals, hooks and observers are
  // not part of it and carry on across a Restore.
  return std::make_shared<const MachineSnapshot>(MachineSnapshot{
      config_, dev_, variables_, clock_, bus_, mem_.Save(), booted_, boot_services_exited_, boot_report_,
      sw_smi_handlers_, mailbox_callback_, mailbox_configures_, thunk_log_, service_calls_, service_calls_at_clear_,
      smi_records_, smi_records_first_, access_seq_, std::move(engine)});
}

bool Machine::Restore(const MachineSnapshot& s) {
  // The engine goes first because it is the one step that can refuse; the machine's own state is
  // assigned only after it has succeeded.
  if (in_smm_ || engine_ == nullptr || !engine_->RestoreState(*s.engine)) return false;
  config_ = s.config;
  dev_ = s.dev;
  variables_ = s.variables;
  clock_ = s.clock;
  // The port map is large and changes only when a device moves.
  if (bus_.changes() != s.bus.changes()) bus_ = s.bus;
  mem_.Restore(s.memory);
  booted_ = s.booted;
  boot_services_exited_ = s.boot_services_exited;
  firmware_finding_.clear();
  interrupts_enabled_ = true;
  boot_report_ = s.boot_report;
  sw_smi_handlers_ = s.sw_smi_handlers;
  mailbox_callback_ = s.mailbox_callback;
  mailbox_configures_ = s.mailbox_configures;
  thunk_log_ = s.thunk_log;
  service_calls_ = s.service_calls;
  service_calls_at_clear_ = s.service_calls_at_clear;
  smi_records_ = s.smi_records;
  smi_records_first_ = s.smi_records_first;
  // Sequence numbers go back and will be used again, while runs_ is left alone, so run serials
  // stay distinct across a restore.
  access_seq_ = s.access_seq;
  run_ = {};
  runaway_.clear();
  context_ = "idle";
  return true;
}

std::string Machine::TakeEngineFault() { return engine_ != nullptr ? engine_->TakeFault() : std::string(); }

}  // namespace sim
