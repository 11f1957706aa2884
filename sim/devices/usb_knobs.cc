// Knobs of the USB controllers: their register blocks.
#include <iterator>
#include <string>

#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

// The xHCI and EHCI register blocks.
constexpr KnobRow kUsbKnobs[] = {
    KNOB_BYTE_ARRAY_ROW("usb.xhci", "OFF",
                        "register contents of the xHCI controller's block (at its BAR) from offset OFF", usb.xhci.regs,
                        "the xHCI block"),
    KNOB_BYTE_ARRAY_ROW("usb.ehci", "OFF",
                        "register contents of the EHCI controller's block (at its BAR) from offset OFF", usb.ehci.regs,
                        "the EHCI block"),
};

}  // namespace

KnobTable UsbKnobs() { return {kUsbKnobs, std::size(kUsbKnobs)}; }

}  // namespace sim
