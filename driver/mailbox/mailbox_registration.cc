#include "mailbox/mailbox_registration.h"

#include "state/driver_state.h"
#include "hw/cmos_map.h"
#include "hw/smram_check.h"
#include "platform/guids.h"
#include "platform/platform_services.h"

namespace mailbox {

EFI_STATUS FindMailboxService(MAILBOX_SERVICE_LOCATE locate) {
  void* p = nullptr;
  EFI_STATUS s = locate(&guids::kMailboxCall, nullptr, &p);
  if (EfiError(s)) return s;
  const auto* service = static_cast<const MAILBOX_CALL_PROTOCOL*>(p);
  if (!hw::ObjectInSmram(service, sizeof *service)) return EFI_NOT_FOUND;
  MAILBOX_CONFIGURE configure = service->Configure;
  MAILBOX_REGISTER_CALLBACK registerCallback = service->RegisterCallback;
  if (!hw::OperationInSmram(configure) || !hw::OperationInSmram(registerCallback)) return EFI_NOT_FOUND;
  gDriver.mailboxService = {configure, registerCallback};
  return EFI_SUCCESS;
}

EFI_STATUS RegisterMailbox(MAILBOX_CALL_HANDLER handler) {
  const MailboxServiceState& kept = gDriver.mailboxService;
  if (kept.configure == nullptr) {
    // Not installed at start-up: looked for through the SMRAM locator's
    // operation, kept by start-up when it lies in SMRAM.
    SMM_RT_LOCATE locate = gDriver.core.ops.smramLocate;
    if (locate == nullptr) return EFI_NOT_FOUND;
    EFI_STATUS s = FindMailboxService(locate);
    if (EfiError(s)) return s;
  }

  (void)kept.configure(kConfigureSmiPort, kConfigureReserved, kConfigureBlockAddress, kConfigureBlockSize,
                       kConfigureArg5, gDriver.core.mailboxArea);
  (void)kept.registerCallback(handler);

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
