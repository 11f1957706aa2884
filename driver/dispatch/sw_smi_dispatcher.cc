#include "dispatch/sw_smi_dispatcher.h"

#include "dispatch/call_dispatcher.h"
#include "sw_smi/os_level_report.h"
#include "sw_smi/pointing_device.h"
#include "sw_smi/throttle_requests.h"
#include "sw_smi/turbo_control.h"
#include "sw_smi/usb_register_step.h"
#include "hw/apm_ports.h"
#include "mailbox/mailbox_registration.h"
#include "platform/cpu.h"

namespace core {

namespace {

constexpr uint16_t kSubFunctionPort = hw::kApmStatusPort;

struct SubFunction {
  uint8_t code;
  void (*run)();
};

// Sub-functions by code; an unlisted code does nothing.
constexpr SubFunction kSubFunctions[] = {
    {0xC0, ThrottleRequestFromC0},
    {0xC4, ThrottleRequestFromC4},
    {0xE3, [] { (void)mailbox::RegisterMailbox(mailbox::MailboxCallHandler); }},  // its status is dropped
    {0xE4, OsLevelReport},
    {0xFC, TurboControl},
    {0xFD, UsbRegisterStep},
    {0xFE, IdentifyPointingDevice},
};

}  // namespace

void EFIAPI SwSmiDispatcher(EFI_HANDLE, EFI_SMM_SW_DISPATCH_CONTEXT*) {
  uint8_t code = cpu::IoRead8(kSubFunctionPort);
  cpu::IoWrite8(kSubFunctionPort, 0);
  for (const SubFunction& f : kSubFunctions) {
    if (f.code == code && f.run != nullptr) {
      f.run();
      return;
    }
  }
}

}  // namespace core

#ifdef PLATSMM_HOST_VIEWS
#include "dispatch/table_views.h"

size_t host_views::SwSmiSubFunctions(const uint8_t** codes) {
  static uint8_t list[sizeof(core::kSubFunctions) / sizeof(core::kSubFunctions[0])];
  size_t n = 0;
  for (const core::SubFunction& f : core::kSubFunctions) list[n++] = f.code;
  *codes = list;
  return n;
}
#endif
