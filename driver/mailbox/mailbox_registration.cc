#include "mailbox/mailbox_registration.h"

#include "driver_state.h"
#include "hw/cmos_map.h"
#include "mailbox/call_dispatcher.h"
#include "platform/guids.h"
#include "platform/platform_services.h"

namespace mailbox {

namespace {

// Locates the service through boot services and keeps copies of its two
// operations. Runs only until one locate has succeeded.
EFI_STATUS LocateMailboxService(MailboxServiceState* kept) {
  void* p = nullptr;
  EFI_STATUS s = gDriver.core.bootServices->LocateProtocol(&guids::kMailboxCall, nullptr, &p);
  if (EfiError(s)) return s;
  if (p == nullptr) return EFI_NOT_FOUND;
  const auto* service = static_cast<const MAILBOX_CALL_PROTOCOL*>(p);
  kept->configure = service->Configure;
  kept->registerCallback = service->RegisterCallback;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS RegisterMailbox() {
  MailboxServiceState& kept = gDriver.mailboxService;
  if (kept.configure == nullptr) {
    EFI_STATUS s = LocateMailboxService(&kept);
    if (EfiError(s)) return s;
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
