// Knobs of the keyboard controller: its handshake faults.
#include <iterator>
#include <string>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

// The keyboard controller.
constexpr KnobRow kKbcKnobs[] = {
    KNOB_SWITCH_ROW("kbc.stuck-ibf", "the keyboard controller never takes a byte: IBF stays set", kbc.faults.stuck_ibf),
    KNOB_SWITCH_ROW("kbc.obf-never", "the keyboard controller never reports output: OBF stays clear",
                    kbc.faults.obf_never),
};

}  // namespace

KnobTable KbcKnobs() { return {kKbcKnobs, std::size(kKbcKnobs)}; }

}  // namespace sim
