// Knobs of the switch-line registers at ports 0xAC0 and 0xAC8.
#include <iterator>
#include <string>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

// The switch-line registers.
constexpr KnobRow kSwitchLineKnobs[] = {
    KNOB_HEX_ROW("switch-lines.second", "0xVVVVVVVV",
                 "the 32-bit register at port 0xAC0; bit 31 is the second switch's line (low when the switch is on)",
                 switch_lines.second, 0xFFFFFFFF),
    KNOB_HEX_ROW("switch-lines.first", "0xVVVVVVVV",
                 "the 32-bit register at port 0xAC8; bit 31 is the first switch's line (high when the switch is on)",
                 switch_lines.first, 0xFFFFFFFF),
};

}  // namespace

KnobTable SwitchLineKnobs() { return {kSwitchLineKnobs, std::size(kSwitchLineKnobs)}; }

}  // namespace sim
