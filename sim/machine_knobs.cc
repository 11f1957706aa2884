// Knobs of the machine as a whole: RAM contents at power-on, the runaway
// guard and the cost model.
#include <fmt/format.h>

#include <iterator>
#include <string>
#include <vector>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

using namespace knob;

bool InRam(const MachineConfig& c, uint64_t address, uint64_t size) {
  for (const RamRegionConfig& r : c.ram)
    if (address >= r.base && size <= r.size && address - r.base <= r.size - size) return true;
  return false;
}

struct CostName {
  const char* name;
  uint64_t* (*field)(CostModel& c);
};

const CostName kCostNames[] = {
    {"lpc-io-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::LpcIo)]; }},
    {"chipset-io-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::ChipsetIo)]; }},
    {"pci-mmio-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::PciMmio)]; }},
    {"flash-read-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::FlashRead)]; }},
    {"lpc-memory-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::LpcMemory)]; }},
    {"ram-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::Ram)]; }},
    {"msr-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::Msr)]; }},
    {"flash-erase-4k-ns", [](CostModel& c) { return &c.flash_erase_4k_ns; }},
    {"flash-program-page-ns", [](CostModel& c) { return &c.flash_program_page_ns; }},
    {"smi-budget-ns", [](CostModel& c) { return &c.smi_budget_ns; }},
};

static_assert(kDefaultRunawayBudget == 1073741824, "the runaway-budget help text names the default");

// RAM contents at power-on.
constexpr KnobRow kMemoryKnobs[] = {
    {"memory.ADDR", "0xBYTES", "RAM contents at physical address ADDR at power-on",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       std::vector<uint8_t> b;
       if (std::string e = Bytes(v, &b); !e.empty()) return e;
       if (!InRam(t.config, a.numbers[0], b.size()))
         return fmt::format("{} bytes at {} are not all in one RAM region", b.size(), HexNumber(a.numbers[0]));
       for (MemoryInit& m : t.config.memory)
         if (m.address == a.numbers[0] && m.bytes.size() == b.size()) {
           m.bytes = std::move(b);
           return {};
         }
       t.config.memory.push_back({a.numbers[0], std::move(b)});
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       for (const MemoryInit& m : c.memory)
         out.emplace_back(fmt::format("memory.{}", HexNumber(m.address)), HexBytes(m.bytes));
     },
     [](Machine& m, const KnobArgs& a, const std::string& v) {
       std::vector<uint8_t> b;
       std::string e;
       if (ParseByteString(v, &b, &e)) m.WriteBytes(a.numbers[0], b);
     }},
};

// The runaway guard and the cost model.
constexpr KnobRow kRunKnobs[] = {
    {"runaway-budget", "N",
     "driver accesses one boot, SMI or mailbox call may make; past them it is stopped and answers "
     "'runaway in CONTEXT' (default 1073741824)",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       uint64_t n;
       if (std::string e = Number(v, UINT64_MAX, &n); !e.empty()) return e;
       t.config.runaway_budget = n;
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       out.emplace_back("runaway-budget", DecimalNumber(c.runaway_budget));
     },
     nullptr},

    // --- Cost model ---
    {"cost.NAME", "TIME",
     "modeled cost in ns (or 5us, 3ms): lpc-io-ns, chipset-io-ns, pci-mmio-ns, flash-read-ns, lpc-memory-ns, "
     "ram-ns, msr-ns, flash-erase-4k-ns, flash-program-page-ns; smi-budget-ns is the SMM residency budget",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       for (const CostName& c : kCostNames)
         if (a.words[0] == c.name) {
           uint64_t n;
           if (std::string e = Duration(v, kMaxDelayNs, &n); !e.empty()) return e;
           *c.field(t.config.costs) = n;
           return {};
         }
       return fmt::format("unknown cost '{}'", a.words[0]);
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       CostModel costs = c.costs;
       for (const CostName& n : kCostNames)
         out.emplace_back(fmt::format("cost.{}", n.name), fmt::format("{}", *n.field(costs)));
     },
     nullptr},
};

}  // namespace

KnobTable MemoryKnobs() { return {kMemoryKnobs, std::size(kMemoryKnobs)}; }
KnobTable RunKnobs() { return {kRunKnobs, std::size(kRunKnobs)}; }

}  // namespace sim
