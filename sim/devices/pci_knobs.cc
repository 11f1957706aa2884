// Knobs of PCI configuration space: which functions exist and their
// registers.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

using namespace knob;

std::string PciAddress(const KnobArgs& a, uint32_t* bdf) {
  if (a.numbers[0] > 255 || a.numbers[1] > 31 || a.numbers[2] > 7)
    return fmt::format("PCI address {:x}:{:x}.{:x} out of range (bus 0..ff, device 0..1f, function 0..7)", a.numbers[0],
                       a.numbers[1], a.numbers[2]);
  *bdf = PciBdf(static_cast<uint32_t>(a.numbers[0]), static_cast<uint32_t>(a.numbers[1]),
                static_cast<uint32_t>(a.numbers[2]));
  return {};
}

std::string PciKey(uint32_t bdf) { return "pci." + PciAddressText(bdf >> 8, (bdf >> 3) & 31, bdf & 7); }

// PCI functions and their configuration registers.
constexpr KnobRow kPciKnobs[] = {
    {"pci.B:D.F", "present|absent", "whether PCI function B:D.F exists (a new one starts with all registers 0)",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       uint32_t bdf;
       if (std::string e = PciAddress(a, &bdf); !e.empty()) return e;
       if (v == "absent") {
         t.devices.pci.functions.erase(bdf);
       } else if (v == "present") {
         t.devices.pci.functions.try_emplace(bdf);
       } else {
         return fmt::format("'{}' is not present or absent", v);
       }
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (const auto& [bdf, f] : c.devices.pci.functions)
         if (!base.devices.pci.Find(bdf)) out.emplace_back(PciKey(bdf), "present");
       for (const auto& [bdf, f] : base.devices.pci.functions)
         if (!c.devices.pci.Find(bdf)) out.emplace_back(PciKey(bdf), "absent");
     },
     [](Machine& m, const KnobArgs&, const std::string&) {
       m.RemapAcpiBase();
       m.RemapUsbBlocks();
       m.RemapNetworkBlock();
     }},
    {"pci.B:D.F.REG", "0xBYTES", "PCI configuration registers of B:D.F from REG (the function is created if absent)",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       uint32_t bdf;
       if (std::string e = PciAddress(a, &bdf); !e.empty()) return e;
       std::vector<uint8_t> b;
       if (std::string e = BytesAt(v, a.numbers[3], kPciConfigSize, "the configuration space", &b); !e.empty())
         return e;
       PciFunction& f = t.devices.pci.functions[bdf];
       std::copy(b.begin(), b.end(), f.config.begin() + a.numbers[3]);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       static const PciFunction kEmpty{};
       for (const auto& [bdf, f] : c.devices.pci.functions) {
         const PciFunction* def = base.devices.pci.Find(bdf);
         ListByteRuns(PciKey(bdf), f.config.data(), (def ? def : &kEmpty)->config.data(), kPciConfigSize, 0, out);
       }
     },
     [](Machine& m, const KnobArgs&, const std::string&) {
       m.RemapAcpiBase();
       m.RemapUsbBlocks();
       m.RemapNetworkBlock();
     }},
};

}  // namespace

KnobTable PciKnobs() { return {kPciKnobs, std::size(kPciKnobs)}; }

}  // namespace sim
