// The knob tables, each defined beside what it sets; sim/knobs.cc joins
// them in the order `help set`, machine files and `machine show` list them.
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

}  // namespace sim
