// The test-side shim: a PI SMM driver that offers, on OVMF's SMM core, the
// framework SMM interfaces and the notebook's platform services that the
// product driver binds to, so that the unchanged driver image runs its
// handlers in real SMM. Test code only; never part of the product image.
#pragma once

#include "pi_smm.h"
#include "shim_config.h"
#include "platform/boot_services.h"
#include "platform/platform_services.h"
#include "platform/smm_services.h"

namespace shim {

// The shared pages, at fixed addresses (given by the build) so that the
// shell script of the test can reach them: ACPI-NVS memory, as on the
// notebook, which stays mapped in SMM after the firmware's lock.
constexpr uint64_t kMailboxArea = SHIM_MAILBOX_AREA;
constexpr uint64_t kSetupData = SHIM_SETUP_DATA;
constexpr uint64_t kOsLevelArea = SHIM_OS_LEVEL_AREA;
// A caller asks for a mailbox call by writing 0x100 | function code here
// and raising software SMI kMailboxCallSmi; the shim takes the request
// once, clears the word and reports the call on the debug console.
constexpr uint64_t kCallRequest = SHIM_CALL_REQUEST;
constexpr uint64_t kPagesBase = kMailboxArea;
constexpr uint64_t kPageCount = 4;
constexpr uint8_t kMailboxCallSmi = SHIM_MAILBOX_CALL_SMI;
constexpr uint16_t kCallPending = 0x100;

// The flash region the flash service writes: the part of the second flash
// device below OVMF's variable store (the test pads that device in front).
constexpr uint64_t kFlashBase = SHIM_FLASH_BASE;
constexpr uint64_t kFlashSize = SHIM_FLASH_SIZE;

constexpr uint16_t kApmControlPort = 0xB2;
constexpr uint16_t kApmDataPort = 0xB3;

// Set once by the entry.
struct Bindings {
  EFI_BOOT_SERVICES* bootServices;
  pi::SmmSystemTable2* smst2;
};
extern Bindings gBindings;

// Framework SMM base, system table and software-SMI dispatch over PI SMM.
EFI_SMM_BASE_PROTOCOL* FrameworkSmmBase();
EFI_SMM_SW_DISPATCH_PROTOCOL* FrameworkSwDispatch();
void BuildFrameworkSmst();
// The root SMI handler: dispatches software SMIs by the value in port 0xB2.
EFI_STATUS EFIAPI RootSmiHandler(EFI_HANDLE, const void*, void*, UINTN*);

// Platform services.
SMM_RUNTIME_LOCATOR_PROTOCOL* RuntimeLocator();
SMM_FLASH_PROTOCOL* FlashService();
MAILBOX_CALL_PROTOCOL* MailboxCallService();
SETUP_DATA_PROTOCOL* SetupDataService();
SHARED_AREA_PROTOCOL* SharedAreaService();
// Delivers a pending mailbox call to the registered callback.
void DeliverMailboxCall();

// Text on QEMU's debug console (port 0x402).
void Say(const char* text);
void SayHex(uint64_t value);
void SayLine(const char* text);

}  // namespace shim
