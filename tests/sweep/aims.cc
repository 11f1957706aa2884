#include "sweep/aims.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "protocol/caller_protocol.h"
#include "sim/devices/cmos.h"
#include "sim/devices/graphics_regs.h"
#include "sim/devices/network.h"
#include "sim/devices/pci_regs.h"
#include "sim/devices/usb.h"
#include "sim/fw/acpi_tables.h"
#include "sim/machine_layout.h"

namespace sweep {

namespace {

// SetupData fields holding addresses, and the mailbox fields the reaching
// requests use.
using namespace proto;
constexpr uint8_t kUsbStep = 0xFD;
constexpr uint64_t kEntryPointSize = 32;
constexpr uint64_t kRsdtEntries = 36;  // list entries from offset 36, after the header
constexpr uint64_t kEhciRegister = sim::kEhciStepRegister, kXhciRegister = sim::kXhciStepRegister;
constexpr uint64_t kLevelTableEnd = sim::kOpRegionLevelTable + 2 * 255 + 1;  // level 255's entry, inclusive

const sim::AcpiLayout& At() { return sim::kDefaultAcpiLayout; }

std::vector<uint8_t> Bytes(sim::Machine& m, uint64_t address, uint64_t n) { return m.ReadBytes(address, n); }

void SetupAddress(SweepMachine& sm, uint32_t offset, uint64_t a) { sm.Setup32(offset, static_cast<uint32_t>(a)); }

void PciWrite32(SweepMachine& sm, uint32_t bdf, uint16_t reg, uint64_t v) {
  sm.m().dev().pci.Write(bdf, reg, static_cast<uint32_t>(v), 4, sim::Origin::External);
}

void Service(SweepMachine& sm, uint8_t service) {
  sm.Mbox(kServiceCommand, service);
  sm.Call(kCallService);
}

// --- the requests that follow each address ---

void TableSwitch(SweepMachine& sm, uint64_t) { Service(sm, 0x31); }

// A key-store commit publishes the key table, the erase with the same
// erase code hides it again.
void KeyTableRoundTrip(SweepMachine& sm, uint64_t) {
  for (uint8_t op : {1, 2}) {
    sm.Mbox(kKeyOperation, op);
    for (uint32_t i = 0; i < 4; ++i) sm.Mbox(kKeyChunk + i, static_cast<uint8_t>(0x11 * (i + 1)));
    Service(sm, 0x3B);
  }
}

void TablesAndKeyTable(SweepMachine& sm, uint64_t a) {
  KeyTableRoundTrip(sm, a);
  TableSwitch(sm, a);
}

// The "USM" word with a request address R in M[39..42].
void SmbiosWindow(SweepMachine& sm, uint32_t r) {
  const char word[] = ":USM:";
  for (uint32_t i = 0; i < 5; ++i) sm.Mbox(kData + i, static_cast<uint8_t>(word[i]));
  sm.Write32(sm.m().mailbox_base() + kData + 5, r);
  sm.Mbox(kCommand, 0x1D);
  sm.Call(kCallCommand);
}

void SmbiosEntryRequests(SweepMachine& sm, uint64_t a) {
  for (uint64_t k : {uint64_t{0}, a, a + 1, a + 16, a + kEntryPointSize - 1})
    SmbiosWindow(sm, static_cast<uint32_t>(k));
}

void SmbiosTableRequests(SweepMachine& sm, uint64_t b) {
  uint64_t length =
      sm.m().ExternalMemRead(sm.m().ExternalMemRead(sm.m().setup_base() + kSetupSmbiosEntry, 4) + 0x16, 2);
  for (uint64_t k : {uint64_t{0}, uint64_t{1}, length - 32, length - 1}) SmbiosWindow(sm, static_cast<uint32_t>(b + k));
  for (uint8_t request : {0, 1})
    for (uint8_t command : {0x18, 0x80}) {
      sm.Mbox(kData, request);
      sm.Mbox(kCommand, command);
      sm.Call(kCallCommand);
    }
}

// Brightness by level through the operation region: an old OS, every level.
void BrightnessRequests(SweepMachine& sm, uint64_t) {
  sm.Write(sm.m().setup_base() + kSetupOsLevelYear, {0xD5, 0x07});  // 2005
  for (uint8_t command : {0xA2, 0x12})
    for (unsigned level = 0; level < 256; ++level) {
      sm.Mbox(kData, static_cast<uint8_t>(level));
      sm.Mbox(kCommand, command);
      sm.Call(kCallCommand);
    }
}

void SetCmosBits(SweepMachine& sm, uint8_t index, uint8_t bits) {
  sim::CmosState& c = sm.m().dev().cmos;
  c.bank[1][index] |= bits;
  sim::CmosFixChecksum(&c, sim::kCmosSumLow);
  sim::CmosFixChecksum(&c, sim::kCmosSumHigh);
}

// The USB register step, its conditions met (index 0x01 bit 0, index 0x60
// bits 0..2 = 1 for a newer OS).
void UsbStep(SweepMachine& sm, uint64_t) {
  SetCmosBits(sm, 0x01, 0x01);
  sim::CmosState& c = sm.m().dev().cmos;
  c.bank[1][0x60] = static_cast<uint8_t>((c.bank[1][0x60] & ~0x07) | 0x01);
  sim::CmosFixChecksum(&c, sim::kCmosSumHigh);
  sm.Smi(kUsbStep);
}

// The network controller option, allowed by CMOS bank 1 index 0x00 bit 4.
void NetworkOption(SweepMachine& sm, uint64_t) {
  SetCmosBits(sm, 0x00, 0x10);
  Service(sm, 0x39);
  Service(sm, 0x38);
}

// --- where each address is taken from ---

void AimRsdp(SweepMachine& sm, uint64_t a) { SetupAddress(sm, sim::kSetupRsdpAddress, a); }
void AimRsdt(SweepMachine& sm, uint64_t a) { sm.Write32(At().rsdp + sim::kRsdpRsdtOffset, static_cast<uint32_t>(a)); }
void AimXsdt(SweepMachine& sm, uint64_t a) { sm.m().ExternalMemWrite(At().rsdp + sim::kRsdpXsdtOffset, a, 8); }
void AimFadt(SweepMachine& sm, uint64_t a) {
  sm.Write32(At().rsdt + kRsdtEntries, static_cast<uint32_t>(a));
  sm.m().ExternalMemWrite(At().xsdt + kRsdtEntries, a, 8);
}
void AimDsdt(SweepMachine& sm, uint64_t a) { sm.Write32(At().fadt + sim::kFadtDsdtOffset, static_cast<uint32_t>(a)); }
void AimVendor(SweepMachine& sm, uint64_t a) {
  sm.Write32(At().rsdt + kRsdtEntries + 4, static_cast<uint32_t>(a));
  sm.m().ExternalMemWrite(At().xsdt + kRsdtEntries + 8, a, 8);
}
void AimImage(SweepMachine& sm, uint64_t a) { SetupAddress(sm, sim::kSetupImageAddress, a); }
void AimKeyTable(SweepMachine& sm, uint64_t a) { SetupAddress(sm, sim::kSetupKeyTableAddress, a); }
void AimSmbiosEntry(SweepMachine& sm, uint64_t a) { SetupAddress(sm, kSetupSmbiosEntry, a); }
void AimSmbiosTable(SweepMachine& sm, uint64_t a) { SetupAddress(sm, kSetupSmbiosTable, a); }
void AimOpRegion(SweepMachine& sm, uint64_t a) {
  PciWrite32(sm, sim::kIntegratedGraphicsBdf, sim::kIgdOpRegionRegister, a);
}
void AimEhci(SweepMachine& sm, uint64_t a) { PciWrite32(sm, sim::kEhciBdf, sim::kPciBar0, a); }
void AimXhci(SweepMachine& sm, uint64_t a) { PciWrite32(sm, sim::kXhciBdf, sim::kPciBar0, a | 0x4); }
void AimNetwork(SweepMachine& sm, uint64_t a) { PciWrite32(sm, sim::kNetworkBdf, sim::kPciBar0, a); }

// A caller-controlled address: where it is taken from, the structure the
// driver expects at it (offset and size from the address; its bytes copied
// from the booted machine, or none for a register block), the alignment the
// driver gives it, and the requests that make the driver follow it.
struct Source {
  const char* name;
  void (*aim)(SweepMachine&, uint64_t);
  uint64_t structure;  // default address of the structure the bytes come from; 0: none
  uint64_t offset, size;
  uint64_t align;
  void (*reach)(SweepMachine&, uint64_t);
};

const std::vector<Source>& Sources() {
  static const std::vector<Source> s = {
      {"RSDP (SetupData[603])", AimRsdp, At().rsdp, 0, sim::kRsdpSize, 1, TablesAndKeyTable},
      {"RSDT (RSDP + 16)", AimRsdt, At().rsdt, 0, 48 + 8, 1, TablesAndKeyTable},
      {"XSDT (RSDP + 24)", AimXsdt, At().xsdt, 0, 60 + 8, 1, TablesAndKeyTable},
      {"FADT (list entry 0)", AimFadt, At().fadt, 0, sim::kFadtLength, 1, TableSwitch},
      {"DSDT (FADT + 40)", AimDsdt, At().dsdt, 0, 128, 1, TableSwitch},
      {"vendor table (list entry 1)", AimVendor, At().vendor, 0, 64, 1, TableSwitch},
      {"DSDT image (SetupData[607])", AimImage, At().image, 0, 96, 1, TableSwitch},
      {"key table (SetupData[631])", AimKeyTable, At().key_table, 0, sim::kKeyTableLength, 1, KeyTableRoundTrip},
      {"SMBIOS entry point (SetupData[623])", AimSmbiosEntry, sim::kSmbiosEntryBase, 0, kEntryPointSize, 1,
       SmbiosEntryRequests},
      {"SMBIOS structure table (SetupData[627])", AimSmbiosTable, sim::kSmbiosTableBase, 0, 0x80, 1,
       SmbiosTableRequests},
      {"graphics operation region (0:2.0 register 0xFC)", AimOpRegion, sim::kOpRegionBase, sim::kOpRegionRequest,
       kLevelTableEnd - sim::kOpRegionRequest, 1, BrightnessRequests},
      {"EHCI BAR (0:29.0 register 0x10)", AimEhci, 0, kEhciRegister, 2, 1, UsbStep},
      {"xHCI BAR (0:20.0 register 0x10)", AimXhci, 0, kXhciRegister, 1, 0x10000, UsbStep},
      {"network BAR (2:0.0 register 0x10)", AimNetwork, 0, sim::kNetworkOptionRegister, 4, 0x10, NetworkOption},
  };
  return s;
}

// Where a structure of size n may begin against the range [first, last]:
// wholly below it, one byte in, its first 36 bytes (a header) below, its
// last byte below, at its first byte, ending at its last byte, at its last
// byte, and wholly above it.
std::vector<uint64_t> Starts(const Region& r, uint64_t n) {
  uint64_t header = std::min<uint64_t>(n, 36);
  return {r.first - n, r.first - n + 1, r.first - header, r.first - 1, r.first, r.last - n + 1, r.last, r.last + 1};
}

struct Aim {
  const Source* source;
  const Region* range;
  uint64_t address;
};

std::vector<Aim> Aims(const SweepMachine& sm) {
  std::vector<Aim> out;
  for (const Source& s : Sources())
    for (const Region& r : sm.smram()) {
      std::set<uint64_t> seen;
      // An address the driver masks is taken on both sides of the start.
      for (uint64_t start : Starts(r, s.size))
        for (uint64_t a : {(start - s.offset) & ~(s.align - 1), (start - s.offset + s.align - 1) & ~(s.align - 1)})
          if (seen.insert(a).second) out.push_back({&s, &r, a});
    }
  return out;
}

}  // namespace

void AimSection(SweepMachine& sm, Shard shard) {
  const std::vector<Aim> aims = Aims(sm);
  for (size_t i = 0; i < aims.size(); ++i) {
    if (!shard.Mine(static_cast<unsigned>(i))) continue;
    const Aim& aim = aims[i];
    sm.Boot();
    std::string label = fmt::format("{} at 0x{:x}, against the {} 0x{:x}..0x{:x}", aim.source->name, aim.address,
                                    aim.range->name, aim.range->first, aim.range->last);
    sm.set_label(label);
    uint64_t start = aim.address + aim.source->offset;
    const Source& s = *aim.source;
    std::vector<uint8_t> bytes =
        s.structure != 0 ? Bytes(sm.m(), s.structure + s.offset, s.size) : std::vector<uint8_t>(s.size, 0);
    // Only the bytes outside SMRAM can be placed; the rest is SMRAM.
    sm.Place(start, bytes, s.name);
    s.aim(sm, aim.address);
    // A structure wholly outside SMRAM must be followed, or the aim tests
    // nothing: the reaching requests are wrong for it.
    uint64_t followed = 0;
    int hooks[2];
    int n = 0;
    for (sim::AccessKind kind : {sim::AccessKind::MemRead, sim::AccessKind::MemWrite})
      hooks[n++] = sm.m().hooks().Add(
          {kind, start, start + s.size - 1, sim::HookTime::After, 0, [&](const sim::DriverAccess&) { ++followed; }});
    s.reach(sm, aim.address);
    for (int id : hooks) sm.m().hooks().Remove(id);
    bool outside = true;
    for (const Region& r : sm.smram()) outside = outside && (start + s.size - 1 < r.first || start > r.last);
    if (outside && followed == 0) sm.Note("the requests never reached the structure");
    sm.set_label(label + ", every code");
    GenericPass(sm);
  }
}

}  // namespace sweep
