// The knob tables, each defined beside what it sets, and the order in
// which sim/knobs.cc joins them. A new device's table is declared here and
// takes its place in kKnobTables.
#pragma once

#include "sim/knobs.h"

namespace sim {

// Firmware services (sim/fw/firmware_knobs.cc): service modes, the SMM
// access map, the SMM pool; the variables; where the image was loaded from.
KnobTable FirmwareServiceKnobs();
KnobTable VariableKnobs();
KnobTable ImageKnobs();

// Devices (sim/devices/*_knobs.cc).
KnobTable EcKnobs();
KnobTable BatteryKnobs();
KnobTable MsrKnobs();
KnobTable PciKnobs();
KnobTable AcpiPmKnobs();
KnobTable SystemControlKnobs();
KnobTable KbcKnobs();
KnobTable Ps2AuxKnobs();
KnobTable GraphicsKnobs();
KnobTable SwitchLineKnobs();
KnobTable UsbKnobs();
KnobTable NetworkKnobs();
KnobTable FlashKnobs();
KnobTable CmosKnobs();

// The machine (sim/machine_knobs.cc): RAM contents at power-on; the
// runaway guard and the cost model.
KnobTable MemoryKnobs();
KnobTable RunKnobs();

// The tables in the order of the joined table. `help set`, machine files
// and `machine show` list the keys in this order, and a key is matched
// against the rows in it, the first match taken.
inline constexpr KnobTable (*const kKnobTables[])() = {
    FirmwareServiceKnobs,
    EcKnobs,
    BatteryKnobs,
    MsrKnobs,
    PciKnobs,
    AcpiPmKnobs,
    SystemControlKnobs,
    KbcKnobs,
    Ps2AuxKnobs,
    GraphicsKnobs,
    SwitchLineKnobs,
    UsbKnobs,
    NetworkKnobs,
    FlashKnobs,
    CmosKnobs,
    MemoryKnobs,
    VariableKnobs,
    ImageKnobs,
    RunKnobs,
};

}  // namespace sim
