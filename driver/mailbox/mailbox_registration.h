// Sub-function 0xE3: hands the mailbox area to the platform's mailbox-call
// service and registers the call handler with it.
#pragma once

#include "hw/apm_ports.h"
#include "hw/flash_layout.h"
#include "platform/platform_services.h"
#include "platform/uefi_types.h"

namespace mailbox {

// Arguments of the service's Configure.
constexpr uint8_t kConfigureSmiPort = hw::kApmControlPort;
constexpr uint64_t kConfigureReserved = 0;
constexpr uint64_t kConfigureBlockAddress = hw::kFlashParameterBlockA;
constexpr uint64_t kConfigureBlockSize = hw::kFlashBlockSize;
constexpr uint8_t kConfigureArg5 = 15;

// Boot services' LocateProtocol and the runtime locator's locate alike.
using MAILBOX_SERVICE_LOCATE = EFI_STATUS(EFIAPI*)(const EFI_GUID* protocol, void* registration, void** iface);

// Locates the service through locate and keeps copies of its two operations
// (start-up, through boot services). Fails, keeping nothing, when the
// locate fails, or the service's structure or either operation does not lie
// in SMRAM (null included): such a service counts as absent.
// Caution: outside input (the interface the locate answers).
EFI_STATUS FindMailboxService(MAILBOX_SERVICE_LOCATE locate);

// Hands the mailbox area to the service and registers handler for its
// calls. Fails only when no service in SMRAM can be located; nothing is
// changed then.
// Calls no boot service: the operations kept at start-up serve it, and a
// service not installed then is located through the SMRAM instance of the
// runtime locator, once, and kept.
EFI_STATUS RegisterMailbox(MAILBOX_CALL_HANDLER handler);

}  // namespace mailbox
