// Knobs of the network controller behind the root port 00:1c.0: which
// part it is and its register block.
#include <fmt/format.h>

#include <iterator>
#include <string>

#include "sim/devices/network.h"
#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

// The network controller.
constexpr KnobRow kNetworkKnobs[] = {
    {"network.controller", "atheros|absent|0xVVVV",
     "the network controller at 02:00.0: the expected part (vendor 0x1969), another vendor, or none; its BAR0 is kept",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       uint64_t vendor;
       if (v == "atheros") {
         vendor = kVendorAtheros;
       } else if (v == "absent") {
         vendor = 0;
       } else if (!ParseNumber(v, &vendor, 0xFFFE) || vendor == 0) {
         return fmt::format("'{}' is not atheros, absent or a vendor ID from 0x0001 to 0xfffe", v);
       }
       PciState& pci = t.devices.pci;
       uint32_t bar =
           pci.Find(kNetworkBdf) ? static_cast<uint32_t>(pci.Read(kNetworkBdf, kPciBar0, 4)) : kNetworkDefaultBar;
       SetNetworkController(&pci, static_cast<uint16_t>(vendor), bar);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       uint16_t vendor = NetworkControllerVendor(c.devices.pci);
       out.emplace_back("network.controller", vendor == kVendorAtheros ? "atheros"
                                              : vendor == 0xFFFF       ? "absent"
                                                                       : HexNumber(vendor));
     },
     [](Machine& m, const KnobArgs&, const std::string&) { m.RemapNetworkBlock(); }},
    KNOB_BYTE_ARRAY_ROW("network.regs", "OFF",
                        "register contents of the network controller's block (at its BAR0) from offset OFF",
                        network.regs, "the network controller's block"),
};

}  // namespace

KnobTable NetworkKnobs() { return {kNetworkKnobs, std::size(kNetworkKnobs)}; }

}  // namespace sim
