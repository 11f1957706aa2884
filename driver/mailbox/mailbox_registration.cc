#include "mailbox/mailbox_registration.h"

#include "driver_state.h"
#include "hw/cmos_map.h"
#include "mailbox/call_dispatcher.h"
#include "platform/guids.h"
#include "platform/platform_services.h"

namespace mailbox {

void KeepMailboxService(const MAILBOX_CALL_PROTOCOL* service) {
  if (service == nullptr) return;
  MailboxServiceState& kept = gDriver.mailboxService;
  kept.configure = service->Configure;
  kept.registerCallback = service->RegisterCallback;
}

namespace {

// Locates the service through the SMRAM instance of the runtime locator,
// for a service installed after start-up.
EFI_STATUS LocateLateMailboxService() {
  SMM_RUNTIME_LOCATOR_PROTOCOL* locator = gDriver.core.smramLocator;
  if (locator == nullptr) return EFI_NOT_FOUND;
  void* p = nullptr;
  EFI_STATUS s = locator->Locate(&guids::kMailboxCall, nullptr, &p);
  if (EfiError(s)) return s;
  KeepMailboxService(static_cast<const MAILBOX_CALL_PROTOCOL*>(p));
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS RegisterMailbox() {
  const MailboxServiceState& kept = gDriver.mailboxService;
  if (kept.configure == nullptr || kept.registerCallback == nullptr) {
    EFI_STATUS s = LocateLateMailboxService();
    if (EfiError(s)) return s;
    if (kept.configure == nullptr || kept.registerCallback == nullptr) return EFI_NOT_FOUND;
  }

  (void)kept.configure(kConfigureSmiPort, kConfigureReserved, kConfigureBlockAddress, kConfigureBlockSize,
                       kConfigureArg5, gDriver.core.mailboxArea);
  (void)kept.registerCallback(MailboxCallHandler);

  if (hw::CmosReadByte(hw::kCmosResumeMarker) == 1) {
    uint32_t keep = hw::CmosReadField(hw::kCmosKeepFlag);
    gDriver.setupSync.heldOption = 0;
    gDriver.registerInterface.cachedBatteryIdentity = 0;
    if (keep == 1) gDriver.registerInterface.ready = 1;
  } else {
    hw::CmosWriteField(hw::kCmosKeepFlag, 0);  // outside both checksummed ranges: no sum to refresh
  }
  return EFI_SUCCESS;
}

}  // namespace mailbox
