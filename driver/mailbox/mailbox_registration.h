// Sub-function 0xE3: hands the mailbox area to the platform's mailbox-call
// service and registers the call handler with it.
#pragma once

#include "hw/apm_ports.h"
#include "hw/flash_layout.h"
#include "platform/uefi_types.h"

namespace mailbox {

// Arguments of the service's Configure.
constexpr uint8_t kConfigureSmiPort = hw::kApmControlPort;
constexpr uint64_t kConfigureReserved = 0;
constexpr uint64_t kConfigureBlockAddress = hw::kFlashParameterBlockA;
constexpr uint64_t kConfigureBlockSize = hw::kFlashBlockSize;
constexpr uint8_t kConfigureArg5 = 15;

// Fails only when the service cannot be located; nothing is changed then.
// Boot services are asked only until the service has been found once; every
// later run configures and registers through the operations kept in SMRAM.
EFI_STATUS RegisterMailbox();

}  // namespace mailbox
