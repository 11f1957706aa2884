/*
 * Formats a readable account of a driver start-up. The pass statuses come from the boot report,
 * while the rest is read from the machine as it stands at the time of the call, so later activity
 * shows up too. StatusName supplies the names for both the passes and the service calls.
 */
#include "cli/boot_report.h"

#include <fmt/format.h>

namespace cli {

// A status without a case here is printed as its hex value, so no code is lost.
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

std::string DescribeBoot(sim::Machine& m, const sim::BootReport& r) {
  std::string out;
  out += fmt::format("outer pass (boot services): {} (0x{:x})\n", StatusName(r.outer_status), r.outer_status);
  // The inner status is shown only if that pass ran; otherwise its value would say nothing about
  // the driver.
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
  out += "EC traffic:";
  // Bytes stay in log order, and those sent as commands carry the prefix "cmd ".
  for (const sim::EcLogEntry& e : m.dev().ec.log)
    out += fmt::format(" {}0x{:02x}", e.command ? "cmd " : "", e.byte);
  out += fmt::format("\nECRAM[0x41] = 0x{:02x}, EC feature byte = 0x{:02x}\n", m.dev().ec.ram[0x41], m.dev().ec.features);
  uint64_t ns = m.clock().now_ns();
  // Integer division cuts the time to whole microseconds: 12345678 ns gives 12 and 345, printed as
  // 12.345 ms. The padding keeps 5007000 ns at 5.007.
  out += fmt::format("modeled time: {}.{:03} ms, {} driver accesses\n", ns / 1000000, (ns / 1000) % 1000,
                     m.driver_accesses());
  return out;
}

}  // namespace cli
