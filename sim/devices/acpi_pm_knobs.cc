// Knobs of the ACPI PM block: the PM1 enable register and a stuck timer.
#include <iterator>
#include <string>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

using namespace knob;

// The ACPI PM block.
constexpr KnobRow kAcpiPmKnobs[] = {
    KNOB_HEX_ROW("pm1-enable", "0xNNNN", "the PM1 enable register of the ACPI PM block", pm.pm1_enable, 0xFFFF),
    {"pm.timer-stuck", "N|off", "the ACPI PM timer reads N forever (off: it counts)",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       if (v == "off") {
         t.devices.pm.timer_stuck = false;
         t.devices.pm.timer_stuck_value = 0;
         return {};
       }
       uint64_t n;
       if (std::string e = Number(v, 0xFFFFFF, &n); !e.empty()) return e + " or off";
       t.devices.pm.timer_stuck = true;
       t.devices.pm.timer_stuck_value = static_cast<uint32_t>(n);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       const AcpiPmState& pm = c.devices.pm;
       out.emplace_back("pm.timer-stuck", pm.timer_stuck ? HexNumber(pm.timer_stuck_value) : "off");
     },
     nullptr},
};

}  // namespace

KnobTable AcpiPmKnobs() { return {kAcpiPmKnobs, std::size(kAcpiPmKnobs)}; }

}  // namespace sim
