#include "sim/fw/interface_placement.h"

#include <fmt/format.h>

#include <cstddef>

#include "platform/platform_services.h"
#include "platform/smm_services.h"
#include "sim/firmware_placement.h"
#include "sim/machine.h"

namespace sim {

const PlaceableInterface kPlaceableInterfaces[6] = {
    {InterfaceObject(ServiceId::Thunk),
     "thunk",
     sizeof(LEGACY_THUNK_PROTOCOL),
     {{FwOp::ThunkVideoInt, offsetof(LEGACY_THUNK_PROTOCOL, VideoInt), "video-int"}},
     1,
     "boot-services",
     "locate",
     "thunk"},
    {InterfaceObject(ServiceId::MailboxCall),
     "mailbox-call",
     sizeof(MAILBOX_CALL_PROTOCOL),
     {{FwOp::MbConfigure, offsetof(MAILBOX_CALL_PROTOCOL, Configure), "configure"},
      {FwOp::MbRegisterCallback, offsetof(MAILBOX_CALL_PROTOCOL, RegisterCallback), "register-callback"}},
     2,
     nullptr,  // at start-up through boot services, or by 0xE3 through the SMRAM locator
     "locate",
     "mailbox-call"},
    {InterfaceObject(ServiceId::Variable),
     "variable",
     sizeof(SMM_VARIABLE_PROTOCOL),
     {{FwOp::VarGetVariable, offsetof(SMM_VARIABLE_PROTOCOL, GetVariable), "get-variable"},
      {FwOp::VarSetVariable, offsetof(SMM_VARIABLE_PROTOCOL, SetVariable), "set-variable"}},
     2,
     "runtime-locator",
     "locate",
     "variable"},
    {InterfaceObject(ServiceId::Flash),
     "flash",
     sizeof(SMM_FLASH_PROTOCOL),
     {{FwOp::FlashWrite, offsetof(SMM_FLASH_PROTOCOL, Write), "write"},
      {FwOp::FlashErase, offsetof(SMM_FLASH_PROTOCOL, Erase), "erase"}},
     2,
     "runtime-locator",
     "locate",
     "flash"},
    // Sub-function 0xE3 locates the mailbox-call service through it when
    // start-up did not find that service.
    {FwObject::SmramLocator,
     "smram-locator",
     sizeof(SMM_RUNTIME_LOCATOR_PROTOCOL),
     {{FwOp::SmramLocate, offsetof(SMM_RUNTIME_LOCATOR_PROTOCOL, Locate), "locate"}},
     1,
     "runtime-locator",  // the boot-time locator's Locate
     "locate",
     "runtime-locator"},
    // Not a located service: the table SMM base GetSmstLocation hands over.
    {FwObject::Smst,
     "smm-system-table",
     sizeof(EFI_SMM_SYSTEM_TABLE),
     {{FwOp::SmstIoWrite, offsetof(EFI_SMM_SYSTEM_TABLE, SmmIo.Io.Write), "io-write"},
      {FwOp::SmstAllocatePool, offsetof(EFI_SMM_SYSTEM_TABLE, SmmAllocatePool), "allocate-pool"},
      {FwOp::SmstFreePool, offsetof(EFI_SMM_SYSTEM_TABLE, SmmFreePool), "free-pool"}},
     3,
     "smm-base",
     "GetSmstLocation",
     ""},
};

const PlaceableInterface* PlaceableInterfaceOf(FwObject object) {
  for (const PlaceableInterface& p : kPlaceableInterfaces)
    if (p.object == object) return &p;
  return nullptr;
}

const PlaceableInterface* PlaceableInterfaceNamed(const std::string& name) {
  for (const PlaceableInterface& p : kPlaceableInterfaces)
    if (name == p.name) return &p;
  return nullptr;
}

bool InReportedSmram(const Machine& m, uint64_t address, uint64_t size) {
  uint64_t last = address + (size - 1);
  if (size == 0 || last < address) return false;
  for (const Span& s : ReportedSmram(m))
    if (s.first <= address && last <= s.second) return true;  // the spans are merged: one holds it or none
  return false;
}

std::string CallOutOf(const Machine& m, FwOp op) {
  if (m.booting()) return {};
  for (const PlaceableInterface& p : kPlaceableInterfaces) {
    const InterfacePlacement& at = m.config().placements[static_cast<int>(p.object)];
    for (unsigned i = 0; i < p.operation_count; ++i) {
      if (p.operations[i].op != op) continue;
      const char* operation = FwOpInfo(op).operation;
      if (at.structure != 0 && !InReportedSmram(m, at.structure, p.size))
        return fmt::format("{} {} called through an interface at 0x{:x}, outside SMRAM", p.name, operation,
                           at.structure);
      if (uint64_t code = at.operations[i]; code != 0 && !InReportedSmram(m, code, 1))
        return fmt::format("{} {} called at 0x{:x}, outside SMRAM", p.name, operation, code);
    }
  }
  return {};
}

}  // namespace sim
