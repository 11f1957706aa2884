// Knobs of the display adapters: the discrete adapter's vendor.
#include <fmt/format.h>

#include <iterator>
#include <string>

#include "sim/devices/graphics.h"
#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

// The discrete display adapter.
constexpr KnobRow kGraphicsKnobs[] = {
    {"graphics.discrete", "amd|nvidia|absent|0xVVVV",
     "the discrete display adapter at 01:00.0: an AMD (0x1002) or NVIDIA (0x10DE) part, another vendor, or none",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       uint64_t vendor;
       if (v == "amd") {
         vendor = kVendorAmd;
       } else if (v == "nvidia") {
         vendor = kVendorNvidia;
       } else if (v == "absent") {
         // SetDiscreteAdapter takes 0 as a request to remove the adapter.
         vendor = 0;
       } else if (!ParseNumber(v, &vendor, 0xFFFE) || vendor == 0) {
         // A typed 0 or 0xFFFF is refused because both mean no adapter to SetDiscreteAdapter;
         // "absent" is the way to ask for that. The return also leaves the fitted adapter
         // untouched.
         return fmt::format("'{}' is not amd, nvidia, absent or a vendor ID from 0x0001 to 0xfffe", v);
       }
       SetDiscreteAdapter(&t.devices.pci, static_cast<uint16_t>(vendor));
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       // The vendor is read back from PCI configuration space, where an absent adapter shows
       // 0xFFFF rather than the 0 used for setting it. A vendor typed as 0x1002 is therefore
       // listed as "amd".
       uint16_t vendor = DiscreteAdapterVendor(c.devices.pci);
       out.emplace_back("graphics.discrete", vendor == kVendorAmd      ? "amd"
                                             : vendor == kVendorNvidia ? "nvidia"
                                             : vendor == 0xFFFF        ? "absent"
                                                                       : HexNumber(vendor));
     },
     nullptr},
};

}  // namespace

KnobTable GraphicsKnobs() { return {kGraphicsKnobs, std::size(kGraphicsKnobs)}; }

}  // namespace sim
