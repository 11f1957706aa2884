// Service commands 0x37..0x39: the network controller option as the
// mailbox sees it. The marker byte in CMOS records the last command given,
// whatever the controller did, and is what 0x37 reports.
#pragma once

namespace services {

// 0x37: M[816] := 1 when the marker reads "on", else 0.
void NetworkQuery();

// 0x38 and 0x39: M[816] := 0 or 1, the controller's option switched, the
// marker written; off also renews EC register 0xB6 when bank 1 index 0x00
// bit 6 is set. Then M[817] = 1 or 2 sends EC command 0x88 with 0 or 1.
// Caution: outside input (M[817]; the controller's registers).
void NetworkOff();
void NetworkOn();

}  // namespace services
