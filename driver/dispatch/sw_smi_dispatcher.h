// The software-SMI handler: start-up registers it for value 0xBE.
#pragma once

#include "platform/smm_services.h"

namespace core {

// The sub-function code is read from port 0xB3, the port is cleared, and
// the sub-function of the table runs.
void EFIAPI SwSmiDispatcher(EFI_HANDLE dispatchHandle, EFI_SMM_SW_DISPATCH_CONTEXT* context);

}  // namespace core
