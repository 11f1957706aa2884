// Software-SMI sub-function 0xFD: one register step on the two USB
// controllers, when the CMOS options ask for it.
#pragma once

namespace core {

void UsbRegisterStep();

}  // namespace core
