#include "sim/checks/writable_map.h"

#include <fmt/format.h>

#include <algorithm>

#include "protocol/caller_protocol.h"
#include "sim/checks/acpi_places.h"
#include "sim/smram_map.h"
#include "sim/devices/graphics_regs.h"
#include "sim/devices/network.h"
#include "sim/devices/pci_regs.h"
#include "sim/devices/usb.h"
#include "sim/fw/acpi_tables.h"

namespace sim::checks {

namespace {

struct Field {
  uint32_t first, last;  // offsets, inclusive
  const char* name;
};

// The mailbox area's region map.
constexpr Field kMailboxMap[] = {
    {proto::kCommand, proto::kData + proto::kDataSize - 1, "header and data bytes"},
    {130, 242, "register interface and its command bytes"},
    {175, 191, "key-store window"},
    {263, 770, "register-function codes"},
    {781, 788, "feature registers"},
    {794, 794, "pointing-device result"},
    {798, 798, "start-up default"},
    {801, 801, "start-up default"},
    {803, 810, "brightness percentages"},
    {813, 813, "storage selector copy"},
    {814, 814, "setup-option mirror"},
    {815, 817, "service option bytes"},
    {826, 826, "storage revision"},
    {828, 852, "configuration block"},
    {853, 853, "mode"},
    {854, 854, "service option byte"},
    {proto::kGateStatus, proto::kGateStatus + 3, "password-gate status"},
    {proto::kCallerTag, proto::kCallerTag + 3, "restricted-caller tag"},
    {proto::kGateTextLength, proto::kGateTextLength, "password length"},
    {proto::kGateText, proto::kGateTextEnd - 1, "password text"},
};

// The SetupData fields the driver uses.
constexpr Field kSetupFields[] = {
    {57, 57, "storage selector"},      {proto::kSetupOsLevelYear, proto::kSetupOsLevelYear + 1, "OS level year"},
    {121, 121, "firmware-table kind"}, {128, 128, "option"},
    {425, 425, "turbo re-enable"},     {446, 446, "turbo control"},
    {574, 574, "boot-mode lock"},      {589, 589, "option"},
    {600, 601, "capability flags"},    {proto::kSetupAcpiRsdp, proto::kSetupKeyTable + 3, "table addresses"},
};

// OsLevelArea: the year and the parameter byte.
constexpr Field kOsLevelFields[] = {{0, 1, "OS level year"}, {3, 3, "parameter"}};

constexpr uint32_t kListRoom = 8;  // one more XSDT entry (an RSDT one takes 4)
constexpr uint64_t kSmbiosEntrySize = 32;
constexpr uint64_t kSmbiosTableLength = 0x16, kSmbiosTableAddress = 0x18;
constexpr uint64_t kXhciRegister = kXhciStepRegister, kEhciRegister = kEhciStepRegister;
constexpr uint32_t kNetworkBarMask = 0xFFFFFFF0;

uint64_t ReadU(Machine& m, uint64_t address, unsigned size) { return m.ExternalMemRead(address, size); }

void AddFields(std::vector<Region>& out, uint64_t base, const char* block, const Field* f, size_t n) {
  for (size_t i = 0; i < n; ++i)
    out.push_back({base + f[i].first, base + f[i].last, fmt::format("{} {}", block, f[i].name)});
}

template <size_t N>
void AddFields(std::vector<Region>& out, uint64_t base, const char* block, const Field (&f)[N]) {
  AddFields(out, base, block, f, N);
}

uint64_t OpRegion(Machine& m) { return m.dev().pci.Read(kIntegratedGraphicsBdf, kIgdOpRegionRegister, 4); }

// Each ACPI table reachable from SetupData, and each table of the
// machine's own layout wherever SetupData leads (an RSDP moved against
// SMRAM still lists them), with the room behind it.
// A table with the room behind it (a DSDT at least as long as the image
// that may replace it).
void AddTable(std::vector<Region>& out, const AcpiTableView& t, bool dsdt, uint64_t image_length) {
  if (!t.mapped) return;
  uint64_t length = std::clamp<uint64_t>(t.length, kAcpiHeaderSize, kAcpiViewMaxLength);
  if (dsdt) length = std::max(length, image_length);
  out.push_back({t.address, t.address + length + kListRoom - 1, "ACPI table " + t.signature});
}

void AddAcpiTables(Machine& m, std::vector<Region>& out) {
  uint64_t image_length = ReadU(m, m.setup_base() + kSetupImageLength, 4);
  auto add = [&](const AcpiTableView& t, bool dsdt) { AddTable(out, t, dsdt, image_length); };
  for (const AcpiTableView& t : WalkAcpiTables(m)) add(t, t.via.find("fadt.dsdt") != std::string::npos);
  const AcpiLayout& at = kDefaultAcpiLayout;
  for (uint64_t a : {at.rsdt, at.xsdt, at.fadt, at.dsdt, at.vendor, at.hpet, at.key_table, at.image})
    add(ViewAcpiTable(m, a), a == at.dsdt);
}

void AddSmbios(Machine& m, std::vector<Region>& out) {
  uint64_t entry = ReadU(m, m.setup_base() + proto::kSetupSmbiosEntry, 4);
  if (!m.memory().IsMapped(entry, kSmbiosEntrySize)) return;
  out.push_back({entry, entry + kSmbiosEntrySize - 1, "SMBIOS entry point"});
  uint64_t table = ReadU(m, entry + kSmbiosTableAddress, 4);
  uint64_t length = ReadU(m, entry + kSmbiosTableLength, 2);
  if (length != 0) out.push_back({table, table + length - 1, "SMBIOS structure table"});
}

}  // namespace

std::vector<Region> SmramRegions(const Machine& m) {
  std::vector<Region> out;
  for (const SmramRange& r : SmramRanges(m)) out.push_back({r.first, r.last, SmramSourceName(r.source)});
  return out;
}

// Made once for the blocks' places in use (a check set asks for the map
// at every run).
const std::vector<Region>& BlockFields(const Machine& m) {
  struct Made {
    uint64_t mailbox = 0, setup = 0, oslevel = 0;
    std::vector<Region> fields;
  };
  thread_local Made made;
  if (made.fields.empty() || made.mailbox != m.mailbox_base() || made.setup != m.setup_base() ||
      made.oslevel != m.oslevel_base()) {
    made = {m.mailbox_base(), m.setup_base(), m.oslevel_base(), {}};
    AddFields(made.fields, m.mailbox_base(), "mailbox", kMailboxMap);
    AddFields(made.fields, m.setup_base(), "SetupData", kSetupFields);
    AddFields(made.fields, m.oslevel_base(), "OsLevelArea", kOsLevelFields);
  }
  return made.fields;
}

void AddMovableRegions(Machine& m, const std::vector<AcpiTableView>& tables_before, std::vector<Region>& out) {
  uint64_t region = OpRegion(m);
  out.push_back({region + kOpRegionRequest, region + kOpRegionRequest + 3, "graphics request field"});
  out.push_back({region + kOpRegionBrightness, region + kOpRegionBrightness, "graphics brightness field"});
  AddAcpiTables(m, out);
  for (const AcpiTableView& t : tables_before) AddTable(out, t, false, 0);
  if (Span copy = ImageDestination(m); copy.size != 0)
    out.push_back({copy.base, copy.base + copy.size - 1, "the alternative DSDT image's copy"});
  const PciState& pci = m.dev().pci;
  uint64_t x = (pci.Read(kXhciBdf, kPciBar0, 4) & kXhciWindowMask) + kXhciRegister;
  uint64_t e = pci.Read(kEhciBdf, kPciBar0, 4) + kEhciRegister;
  out.push_back({x, x, "xHCI register"});
  out.push_back({e, e + 1, "EHCI register"});
  uint64_t n = (pci.Read(kNetworkBdf, kPciBar0, 4) & kNetworkBarMask) + kNetworkOptionRegister;
  out.push_back({n, n + 3, "network option register"});
}

std::vector<Region> WritableMap(Machine& m, const std::vector<AcpiTableView>& tables_before) {
  std::vector<Region> out;
  out.reserve(64);
  out.assign(BlockFields(m).begin(), BlockFields(m).end());
  AddMovableRegions(m, tables_before, out);
  return out;
}

std::vector<Region> OccupiedRegions(Machine& m) {
  const MachineConfig& c = m.config();
  std::vector<Region> out = {
      {c.mailbox_base, c.mailbox_base + c.mailbox_size - 1, "mailbox"},
      {c.oslevel_base, c.oslevel_base + c.oslevel_size - 1, "OsLevelArea"},
      {c.setup_base, c.setup_base + c.setup_size - 1, "SetupData"},
  };
  uint64_t region = OpRegion(m);
  out.push_back({region, region + kIgdOpRegionSize - 1, "graphics operation region"});
  AddAcpiTables(m, out);
  AddSmbios(m, out);
  return out;
}

std::string RegionName(Machine& m, uint64_t address) {
  const MachineConfig& c = m.config();
  if (address - c.mailbox_base < c.mailbox_size) return fmt::format("mailbox M[{}]", address - c.mailbox_base);
  if (address - c.setup_base < c.setup_size) return fmt::format("SetupData[{}]", address - c.setup_base);
  if (address - c.oslevel_base < c.oslevel_size) return fmt::format("OsLevelArea[{}]", address - c.oslevel_base);
  std::vector<Region> held = OccupiedRegions(m);
  for (const Region& r : held)
    if (address >= r.first && address <= r.last) return fmt::format("{} +0x{:x}", r.name, address - r.first);
  for (const RamRegionConfig& r : c.ram)
    if (address - r.base < r.size) return fmt::format("{} +0x{:x}", r.name, address - r.base);
  return m.memory().NameOf(address);
}

}  // namespace sim::checks
