#include "cli/scenario/boot_report.h"

#include <fmt/format.h>

#include <optional>

#include "sim/devices/msr_regs.h"
#include "sim/firmware_placement.h"
#include "sim/fw/interface_placement.h"
#include "sim/smram_map.h"

namespace cli {

std::string StatusName(EFI_STATUS s) {
  switch (s) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_BUFFER_TOO_SMALL: return "EFI_BUFFER_TOO_SMALL";
    case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
    case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
    case EFI_VOLUME_CORRUPTED: return "EFI_VOLUME_CORRUPTED";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    default: return fmt::format("status 0x{:x}", s);
  }
}

namespace {

std::string Span(uint64_t start, uint64_t size) {
  uint64_t last = start + (size - 1);
  if (last < start) last = ~0ULL;
  return fmt::format("0x{:08x}..0x{:08x}", start, last);
}

// What the driver can know of SMRAM, seen from the machine: the SMRR MSRs it
// holds and what its SMM access service answered the in-SMM pass. The
// driver takes a range as SMRAM from either source and refuses every range
// from outside SMM when neither gave one or the service's answer was not a
// whole map of at most four regions; *known tells whether it knows any.
std::string DescribeSmram(const sim::Machine& m, const sim::BootReport& r, bool* known) {
  *known = false;
  bool located = false;
  for (const sim::ServiceCall& c : m.service_calls())
    located |= c.service == "boot-services" && c.operation == "locate" && c.detail == "smm-access";
  if (!located) return "SMRAM: not recorded (the in-SMM pass ended before)\n";
  std::string out = "SMRAM:\n";
  std::optional<sim::SmramRange> smrr = sim::SmrrRange(m.dev().msrs);
  if (smrr) {
    out += fmt::format("  SMRR pair           0x{:08x}..0x{:08x}\n", smrr->first, smrr->last);
  } else {
    out += "  SMRR pair           none\n";
  }
  const sim::SmmAccessAnswer& a = r.smm_access;
  bool usable = true, gave = false;
  if (!a.asked) {
    out += "  SMM access service  absent\n";
  } else if (a.status == EFI_BUFFER_TOO_SMALL) {
    usable = false;
    out += fmt::format("  SMM access service  map of {} bytes, longer than the driver takes: not usable\n",
                       a.reported_size);
  } else if (a.status != EFI_SUCCESS) {
    out += fmt::format("  SMM access service  {}\n", StatusName(a.status));
  } else if (a.reported_size > a.buffer_size || a.reported_size % sim::kSmramRegionBytes != 0) {
    usable = false;
    out += fmt::format("  SMM access service  reported {} bytes for a buffer of {}: not usable\n", a.reported_size,
                       a.buffer_size);
  } else {
    size_t n = a.reported_size / sim::kSmramRegionBytes;
    for (size_t i = 0; i < n && i < m.config().smram_map.size(); ++i) {
      const sim::SmramRegion& region = m.config().smram_map[i];
      if (region.size == 0) continue;
      gave = true;
      out += "  SMM access service  " + Span(region.physical_start, region.size);
      if (region.cpu_start != region.physical_start) out += ", processor " + Span(region.cpu_start, region.size);
      out += "\n";
    }
    if (!gave) out += "  SMM access service  no regions\n";
  }
  out += fmt::format("  legacy segment      0x{:08x}..0x{:08x}\n", sim::kLegacySmramFirst, sim::kLegacySmramLast);
  *known = usable && (smrr || gave);
  if (!*known) out += "  none known: the driver refuses every range from outside SMM\n";
  return out;
}

// Whether the boot's service calls handed the structure to the driver.
bool Handed(const sim::Machine& m, const sim::PlaceableInterface& p) {
  for (const sim::ServiceCall& c : m.service_calls())
    if ((p.handed_by_service == nullptr || c.service == p.handed_by_service) && c.operation == p.handed_by_operation &&
        c.detail == p.handed_detail && c.status == EFI_SUCCESS)
      return true;
  return false;
}

// The structures whose operations the handlers call: each one the machine
// places, and each one handed to the driver that it refuses because it
// does not lie in the SMRAM it knows, the structure or an operation's code,
// where it lies (an unplaced one in the firmware's own memory) and the
// verdict.
std::string DescribeHandlerInterfaces(sim::Machine& m, bool smram_known) {
  sim::FirmwarePlacement parts{};
  std::string no_room;
  if (!sim::PlaceFirmwareMemory(m, &parts, &no_room)) parts = {};
  // Where a part lies and whether in SMRAM; the operations' code lies in the SMM part.
  auto own = [&](sim::FirmwarePart part) { return parts[static_cast<int>(part)]; };
  auto own_in_smram = [&](sim::FirmwarePart part) {
    return own(part) != 0 && sim::InReportedSmram(m, own(part), sim::FirmwarePartSize(part));
  };
  std::string out;
  auto line = [&](const std::string& what, uint64_t at, bool in_smram) {
    out += fmt::format("  {:<33} 0x{:08x}  {}\n", what, at,
                       !smram_known ? "SMRAM not known: refused, treated as absent"
                       : in_smram   ? "in SMRAM"
                                    : "outside SMRAM: refused, treated as absent");
  };
  for (const sim::PlaceableInterface& p : sim::kPlaceableInterfaces) {
    const sim::InterfacePlacement& placed = m.config().placements[static_cast<int>(p.object)];
    sim::FirmwarePart part = sim::PartOf(p.object);
    bool handed = Handed(m, p);
    bool structure_in = placed.structure != 0 ? sim::InReportedSmram(m, placed.structure, p.size) : own_in_smram(part);
    if (placed.structure != 0 || (handed && (!structure_in || !smram_known)))
      line(fmt::format("{} interface", p.name),
           placed.structure != 0 ? placed.structure : own(part) + sim::FirmwareTablesOffset(part), structure_in);
    constexpr sim::FirmwarePart kCode = sim::FirmwarePart::Smm;
    for (unsigned i = 0; i < p.operation_count; ++i) {
      uint64_t code = placed.operations[i];
      bool code_in = code != 0 ? sim::InReportedSmram(m, code, 1) : own_in_smram(kCode);
      // Refused with its structure already when that lies outside.
      if (code != 0 || (handed && structure_in && smram_known && !code_in))
        line(fmt::format("{} {}", p.name, p.operations[i].name),
             code != 0 ? code : own(kCode) + sim::kFirmwareStopsOffset, code_in);
    }
  }
  return out;
}

}  // namespace

std::string DescribeBoot(sim::Machine& m, const sim::BootReport& r) {
  std::string out;
  out += fmt::format("outer pass (boot services): {} (0x{:x})\n", StatusName(r.outer_status), r.outer_status);
  if (r.inner_ran)
    out += fmt::format("in-SMM pass (SMRAM copy):   {} (0x{:x})\n", StatusName(r.inner_status), r.inner_status);
  else
    out += "in-SMM pass (SMRAM copy):   did not run\n";
  out += "service calls:\n";
  for (const sim::ServiceCall& c : m.service_calls())
    out += fmt::format("  {:<15} {:<17} {:<28} {}\n", c.service, c.operation, c.detail, StatusName(c.status));
  out += "software-SMI handlers:\n";
  if (m.sw_smi_handlers().empty()) out += "  none\n";
  for (const sim::SwSmiRegistration& h : m.sw_smi_handlers()) out += fmt::format("  SMI value 0x{:02x}\n", h.value);
  uint64_t mb = m.mailbox_base();
  out += fmt::format("mailbox defaults: M[798] = 0x{:02x}, M[801] = 0x{:02x}\n", m.ExternalMemRead(mb + 798, 1),
                     m.ExternalMemRead(mb + 801, 1));
  bool smram_known = false;
  out += DescribeSmram(m, r, &smram_known);
  if (std::string listed = DescribeHandlerInterfaces(m, smram_known); !listed.empty())
    out += "interfaces the handlers call, placed by the machine or refused by the driver:\n" + listed;
  out += "EC traffic:";
  for (const sim::EcLogEntry& e : m.dev().ec.log) out += fmt::format(" {}0x{:02x}", e.command ? "cmd " : "", e.byte);
  out +=
      fmt::format("\nECRAM[0x41] = 0x{:02x}, EC feature byte = 0x{:02x}\n", m.dev().ec.ram[0x41], m.dev().ec.features);
  uint64_t ns = m.clock().now_ns();
  out += fmt::format("modeled time: {}.{:03} ms, {} driver accesses\n", ns / 1000000, (ns / 1000) % 1000,
                     m.driver_accesses());
  return out;
}

}  // namespace cli
