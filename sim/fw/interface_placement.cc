#include "sim/fw/interface_placement.h"

#include <fmt/format.h>

#include <cstddef>

#include "platform/platform_services.h"
#include "platform/smm_services.h"
#include "sim/firmware_placement.h"
#include "sim/machine.h"

namespace sim {

const PlaceableInterface kPlaceableInterfaces[4] = {
    {ServiceId::Thunk, sizeof(LEGACY_THUNK_PROTOCOL), {{FwOp::ThunkVideoInt, 1, "video-int"}}, 1},
    {ServiceId::MailboxCall,
     sizeof(MAILBOX_CALL_PROTOCOL),
     {{FwOp::MbConfigure, 0, "configure"}, {FwOp::MbRegisterCallback, 1, "register-callback"}},
     2},
    {ServiceId::Variable,
     sizeof(SMM_VARIABLE_PROTOCOL),
     {{FwOp::VarGetVariable, 0, "get-variable"}, {FwOp::VarSetVariable, 2, "set-variable"}},
     2},
    {ServiceId::Flash, sizeof(SMM_FLASH_PROTOCOL), {{FwOp::FlashWrite, 2, "write"}, {FwOp::FlashErase, 3, "erase"}}, 2},
};
static_assert(offsetof(LEGACY_THUNK_PROTOCOL, VideoInt) == 8 && offsetof(MAILBOX_CALL_PROTOCOL, Configure) == 0 &&
                  offsetof(MAILBOX_CALL_PROTOCOL, RegisterCallback) == 8 &&
                  offsetof(SMM_VARIABLE_PROTOCOL, GetVariable) == 0 &&
                  offsetof(SMM_VARIABLE_PROTOCOL, SetVariable) == 16 && offsetof(SMM_FLASH_PROTOCOL, Write) == 16 &&
                  offsetof(SMM_FLASH_PROTOCOL, Erase) == 24,
              "the members of kPlaceableInterfaces");

const PlaceableInterface* PlaceableInterfaceOf(ServiceId id) {
  for (const PlaceableInterface& p : kPlaceableInterfaces)
    if (p.service == id) return &p;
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
  for (const PlaceableInterface& p : kPlaceableInterfaces) {
    const InterfacePlacement& at = m.config().placements[static_cast<int>(p.service)];
    for (unsigned i = 0; i < p.operation_count; ++i) {
      if (p.operations[i].op != op) continue;
      const FwOpRow& row = FwOpInfo(op);
      if (at.structure != 0 && !InReportedSmram(m, at.structure, p.size))
        return fmt::format("{} {} called through an interface at 0x{:x}, outside SMRAM", row.service, row.operation,
                           at.structure);
      if (uint64_t code = at.operations[i]; code != 0 && !InReportedSmram(m, code, 1))
        return fmt::format("{} {} called at 0x{:x}, outside SMRAM", row.service, row.operation, code);
    }
  }
  return {};
}

std::string DescribePlacements(const Machine& m) {
  std::string out;
  auto line = [&](const std::string& what, uint64_t at, uint64_t size) {
    out += fmt::format("  {:<33} 0x{:08x}  {}\n", what, at,
                       InReportedSmram(m, at, size) ? "in SMRAM" : "outside SMRAM: treated as absent");
  };
  for (const PlaceableInterface& p : kPlaceableInterfaces) {
    const InterfacePlacement& at = m.config().placements[static_cast<int>(p.service)];
    if (at.structure != 0) line(fmt::format("{} interface", ServiceName(p.service)), at.structure, p.size);
    for (unsigned i = 0; i < p.operation_count; ++i)
      if (uint64_t code = at.operations[i]; code != 0)
        line(fmt::format("{} {}", ServiceName(p.service), p.operations[i].name), code, 1);
  }
  return out;
}

}  // namespace sim
