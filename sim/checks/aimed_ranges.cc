#include "sim/checks/aimed_ranges.h"

#include <algorithm>

#include "protocol/caller_protocol.h"
#include "sim/devices/graphics_regs.h"
#include "sim/devices/pci_regs.h"
#include "sim/devices/usb.h"

namespace sim::checks {

std::vector<Span> AimedRanges(Machine& m, const std::vector<AcpiTableView>& tables) {
  constexpr uint64_t kWindow = 0x10000;
  std::vector<Span> out;
  auto read = [&](uint64_t a, unsigned n) { return m.ExternalMemRead(a, n); };
  auto aim = [&](uint64_t a, uint64_t size) { out.push_back({a, std::max(size, kWindow)}); };
  uint64_t setup = m.setup_base();
  for (uint32_t field :
       {proto::kSetupAcpiRsdp, proto::kSetupSmbiosEntry, proto::kSetupSmbiosTable, proto::kSetupKeyTable})
    aim(read(setup + field, 4), 0);
  aim(read(setup + kSetupImageAddress, 4), read(setup + kSetupImageLength, 4));
  for (uint32_t bdf : {kEhciBdf, kXhciBdf, kNetworkBdf}) {
    uint64_t bar = m.dev().pci.Read(bdf, kPciBar0, 4);
    aim(bar, 0);
    aim(bar & ~uint64_t{0xF}, 0);
    if (bdf == kXhciBdf) {
      aim((bar & ~uint64_t{0xF}) | uint64_t{m.dev().pci.Read(bdf, kPciBar0 + 4, 4)} << 32, 0);
      aim(bar & kXhciWindowMask, 0);  // the USB step takes the window's base
    }
  }
  aim(m.dev().pci.Read(kIntegratedGraphicsBdf, kIgdOpRegionRegister, 4), 0);
  uint64_t rsdp = read(setup + kSetupRsdpAddress, 4);
  aim(read(rsdp + kRsdpRsdtOffset, 4), 0);
  aim(read(rsdp + kRsdpXsdtOffset, 8), 0);
  for (unsigned width : {4u, 8u})
    for (uint64_t entry : AcpiListEntries(m, width)) {
      aim(entry, 0);
      aim(entry & 0xFFFFFFFF, 0);  // an XSDT entry is followed by its low 32 bits
    }
  Span copy = ImageDestination(m);  // the alternative image is copied there
  if (copy.size != 0) aim(copy.base, copy.size);
  for (const AcpiTableView& t : tables)
    if (t.signature == "FACP") {
      aim(read(t.address + kFadtDsdtOffset, 4), 0);
      aim(read(t.address + kFadtXDsdtOffset, 8), 0);
    }
  return out;
}

}  // namespace sim::checks
