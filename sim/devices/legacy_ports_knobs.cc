// Knobs of the legacy ports: the system-control port's refresh toggle.
#include <iterator>
#include <string>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

// The system-control port 0x61.
constexpr KnobRow kSystemControlKnobs[] = {
    KNOB_SWITCH_ROW("sysctl.toggle-stuck", "the refresh toggle (port 0x61 bit 4) never changes", sysctl.toggle_stuck),
};

}  // namespace

KnobTable SystemControlKnobs() { return {kSystemControlKnobs, std::size(kSystemControlKnobs)}; }

}  // namespace sim
