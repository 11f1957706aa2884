#include "sim/fw/acpi_tables.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace sim {

namespace {

constexpr char kOemId[] = "NBSYS ";
constexpr char kOemTableId[] = "PSMM0123";
constexpr char kVendorOemId[] = "QORVEL";
constexpr uint8_t kVendorOemTableId[8] = {'P', 'a', 'v', 'R', 'u', 'n', 0, 0};
constexpr char kCreatorId[] = "PSIM";
constexpr uint8_t kAmlNameOp = 0x08;
constexpr uint8_t kAmlByteConst = 0x0A;
constexpr uint8_t kAmlNoop = 0xA3;
constexpr uint32_t kDsdtLength = 128;
constexpr uint32_t kImageLength = 96;
constexpr uint32_t kVendorLength = 64;
constexpr uint32_t kHpetLength = 56;

void Put(std::vector<uint8_t>& v, size_t off, uint64_t x, unsigned size) {
  for (unsigned i = 0; i < size; ++i) v[off + i] = static_cast<uint8_t>(x >> (8 * i));
}

void PutText(std::vector<uint8_t>& v, size_t off, const void* text, size_t size) {
  std::memcpy(v.data() + off, text, size);
}

// A table of length bytes with its header filled in and the checksum left 0.
std::vector<uint8_t> Header(const char* signature, uint32_t length, uint8_t revision, const char* oem_id = kOemId,
                            const uint8_t* oem_table_id = reinterpret_cast<const uint8_t*>(kOemTableId)) {
  std::vector<uint8_t> t(length, 0);
  PutText(t, 0, signature, 4);
  Put(t, kAcpiLengthOffset, length, 4);
  t[8] = revision;
  PutText(t, kAcpiOemIdOffset, oem_id, 6);
  PutText(t, kAcpiOemTableIdOffset, oem_table_id, 8);
  Put(t, 24, 1, 4);  // OEM revision
  PutText(t, 28, kCreatorId, 4);
  Put(t, 32, 1, 4);  // creator revision
  return t;
}

std::vector<uint8_t> Sealed(std::vector<uint8_t> t) {
  t[kAcpiChecksumOffset] = static_cast<uint8_t>(0x100 - ByteSum(t, 0, t.size()));
  return t;
}

// A definition block holding Name(TVER, version), padded with Noop.
std::vector<uint8_t> DefinitionBlock(uint32_t length, uint8_t version) {
  std::vector<uint8_t> t = Header("DSDT", length, 2);
  const uint8_t aml[] = {kAmlNameOp, 'T', 'V', 'E', 'R', kAmlByteConst, version};
  std::memset(t.data() + kAcpiHeaderSize, kAmlNoop, length - kAcpiHeaderSize);
  std::memcpy(t.data() + kAcpiHeaderSize, aml, sizeof aml);
  return Sealed(std::move(t));
}

std::vector<uint8_t> List(const char* signature, const std::vector<uint32_t>& entries, unsigned width) {
  std::vector<uint8_t> t = Header(signature, kAcpiHeaderSize + width * static_cast<uint32_t>(entries.size()), 1);
  for (size_t i = 0; i < entries.size(); ++i) Put(t, kAcpiHeaderSize + width * i, entries[i], width);
  return Sealed(std::move(t));
}

std::vector<uint8_t> Fadt(uint32_t dsdt) {
  std::vector<uint8_t> t = Header("FACP", kFadtLength, 4);
  Put(t, kFadtDsdtOffset, dsdt, 4);
  Put(t, 48, 0xB2, 4);    // SMI command port
  Put(t, 56, 0x1800, 4);  // PM1a event block, at the LPC bridge's ACPI base
  Put(t, 64, 0x1804, 4);  // PM1a control block
  Put(t, 76, 0x1808, 4);  // PM timer block
  t[88] = 4;              // PM1 event block length
  t[89] = 2;              // PM1 control block length
  t[91] = 4;              // PM timer length
  Put(t, kFadtXDsdtOffset, dsdt, 8);
  return Sealed(std::move(t));
}

// The key table as a hide leaves it. The creator revision's low byte
// balances the fixed checksum byte.
std::vector<uint8_t> HiddenKeyTable() {
  std::vector<uint8_t> t = Header("MDSM", kKeyTableLength, 3);
  std::memset(t.data() + kAcpiHeaderSize, 0xFF, kKeyTableBodySize);
  t[kAcpiChecksumOffset] = kKeyTableHiddenChecksum;
  t[32] = 0;
  t[32] = static_cast<uint8_t>(0x100 - ByteSum(t, 0, t.size()));
  return t;
}

std::vector<uint8_t> Rsdp(uint32_t rsdt, uint32_t xsdt) {
  std::vector<uint8_t> r(kRsdpSize, 0);
  PutText(r, 0, "RSD PTR ", 8);
  PutText(r, 9, kOemId, 6);
  r[15] = 2;  // revision: RSDT and XSDT
  Put(r, kRsdpRsdtOffset, rsdt, 4);
  Put(r, kRsdpLengthOffset, kRsdpSize, 4);
  Put(r, kRsdpXsdtOffset, xsdt, 8);
  r[8] = static_cast<uint8_t>(0x100 - ByteSum(r, 0, kRsdpFirstChecksumSize));
  r[kRsdpExtendedChecksumOffset] = static_cast<uint8_t>(0x100 - ByteSum(r, 0, kRsdpSize));
  return r;
}

// The outside world's reads of memory for the walk, and whether every one
// was answered by RAM or by nothing (no device range, which may answer
// otherwise the next time).
struct Reads {
  explicit Reads(Machine& machine) : m(machine) {}
  Machine& m;
  bool steady = true;
  std::vector<uint64_t> pages;  // the 4 KB pages read, by their first address

  void Note(uint64_t address, uint64_t count) {
    steady = steady && m.memory().NoDeviceIn(address, count);
    constexpr uint64_t kPage = 0x1000;
    if (count == 0) return;
    uint64_t last = address + count - 1 < address ? UINT64_MAX : address + count - 1;
    for (uint64_t page = address & ~(kPage - 1);; page += kPage) {
      if (std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
      if (last - page < kPage) break;
    }
  }
  uint64_t Value(uint64_t address, unsigned size) {
    Note(address, size);
    uint8_t b[8] = {};
    m.memory().ReadBytes(address, b, size, Origin::External);
    uint64_t x = 0;
    for (unsigned i = 0; i < size; ++i) x |= static_cast<uint64_t>(b[i]) << (8 * i);
    return x;
  }
  // count bytes from address: in place when they lie in one RAM region,
  // else copied into spill.
  const uint8_t* Bytes(uint64_t address, uint64_t count, std::vector<uint8_t>& spill) {
    Note(address, count);
    if (const uint8_t* p = m.memory().RamView(address, count); p != nullptr) return p;
    spill.resize(count);
    m.memory().ReadBytes(address, spill.data(), count, Origin::External);
    return spill.data();
  }
};

uint8_t SumOf(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

}  // namespace

uint8_t ByteSum(const std::vector<uint8_t>& bytes, size_t first, size_t count) {
  return SumOf(bytes.data() + first, count);
}

std::vector<MemoryInit> BuildAcpiTables(const AcpiLayout& at) {
  std::vector<uint8_t> vendor = Header("SSDT", kVendorLength, 2, kVendorOemId, kVendorOemTableId);
  std::vector<uint8_t> hpet = Header("HPET", kHpetLength, 1);
  Put(hpet, 36, 0x8086A201, 4);  // event timer block ID
  Put(hpet, 44, 0xFED00000, 8);  // base address (system memory)
  const std::vector<uint32_t> entries = {at.fadt, at.vendor, at.hpet};
  return {{at.rsdp, Rsdp(at.rsdt, at.xsdt)},           {at.rsdt, List("RSDT", entries, 4)},
          {at.xsdt, List("XSDT", entries, 8)},         {at.fadt, Fadt(at.dsdt)},
          {at.dsdt, DefinitionBlock(kDsdtLength, 1)},  {at.vendor, Sealed(std::move(vendor))},
          {at.hpet, Sealed(std::move(hpet))},          {at.key_table, HiddenKeyTable()},
          {at.image, DefinitionBlock(kImageLength, 2)}};
}

std::vector<std::pair<uint32_t, uint32_t>> AcpiSetupFields(const AcpiLayout& at) {
  return {{kSetupRsdpAddress, at.rsdp},
          {kSetupImageAddress, at.image},
          {kSetupImageLength, kImageLength},
          {kSetupKeyTableAddress, at.key_table}};
}

namespace {

AcpiTableView View(Reads& r, uint64_t address) {
  AcpiTableView v;
  v.address = address;
  v.mapped = r.m.memory().IsMapped(address, kAcpiHeaderSize);
  if (!v.mapped) return v;
  std::vector<uint8_t> spill;
  const uint8_t* head = r.Bytes(address, kAcpiHeaderSize, spill);
  if (std::memcmp(head, "RSD PTR ", 8) == 0) {
    v.signature = "RSDP";
    v.length = kRsdpSize;
    v.valid = SumOf(head, kRsdpFirstChecksumSize) == 0 && SumOf(head, kRsdpSize) == 0;
    return v;
  }
  for (size_t i = 0; i < 4; ++i)
    v.signature.push_back(head[i] >= 0x20 && head[i] < 0x7F ? static_cast<char>(head[i]) : '.');
  v.length = static_cast<uint32_t>(head[kAcpiLengthOffset] | head[kAcpiLengthOffset + 1] << 8 |
                                   head[kAcpiLengthOffset + 2] << 16 | uint32_t{head[kAcpiLengthOffset + 3]} << 24);
  if (v.length >= kAcpiHeaderSize && v.length <= kAcpiViewMaxLength && r.m.memory().IsMapped(address, v.length))
    v.valid = SumOf(r.Bytes(address, v.length, spill), v.length) == 0;
  return v;
}

std::vector<uint64_t> ListEntries(Reads& r, unsigned width) {
  uint64_t rsdp = r.Value(r.m.setup_base() + kSetupRsdpAddress, 4);
  if (!r.m.memory().IsMapped(rsdp, kRsdpSize)) return {};
  uint64_t list = width == 4 ? r.Value(rsdp + kRsdpRsdtOffset, 4) : r.Value(rsdp + kRsdpXsdtOffset, 8);
  AcpiTableView v = View(r, list);
  if (!v.mapped || v.length < kAcpiHeaderSize || v.length > kAcpiViewMaxLength) return {};
  std::vector<uint8_t> spill;
  const uint8_t* t = r.Bytes(list, v.length, spill);
  std::vector<uint64_t> entries;
  entries.reserve((v.length - kAcpiHeaderSize) / width);
  for (size_t off = kAcpiHeaderSize; off + width <= v.length; off += width) {
    uint64_t x = 0;
    for (unsigned i = 0; i < width; ++i) x |= static_cast<uint64_t>(t[off + i]) << (8 * i);
    entries.push_back(x);
  }
  return entries;
}

std::vector<AcpiTableView> Walk(Reads& r) {
  std::vector<AcpiTableView> out;
  out.reserve(16);
  auto add = [&](uint64_t address, const char* via) {
    if (address == 0) return;
    for (AcpiTableView& v : out)
      if (v.address == address) {
        v.via += std::string(" ") + via;
        return;
      }
    AcpiTableView v = View(r, address);
    v.via = via;
    out.push_back(v);
  };
  uint64_t setup = r.m.setup_base();
  uint64_t rsdp = r.Value(setup + kSetupRsdpAddress, 4);
  add(rsdp, "setup.603");
  if (r.m.memory().IsMapped(rsdp, kRsdpSize)) {
    add(r.Value(rsdp + kRsdpRsdtOffset, 4), "rsdp.rsdt");
    add(r.Value(rsdp + kRsdpXsdtOffset, 8), "rsdp.xsdt");
  }
  for (uint64_t e : ListEntries(r, 4)) add(e, "rsdt");
  for (uint64_t e : ListEntries(r, 8)) add(e, "xsdt");
  // Among the tables found so far (add only appends to out or names a source).
  for (size_t i = 0, found = out.size(); i < found; ++i)
    if (out[i].signature == "FACP" && out[i].valid && out[i].length >= kFadtXDsdtOffset + 8) {
      uint64_t fadt = out[i].address;
      add(r.Value(fadt + kFadtDsdtOffset, 4), "fadt.dsdt");
      add(r.Value(fadt + kFadtXDsdtOffset, 8), "fadt.x-dsdt");
      break;
    }
  add(r.Value(setup + kSetupKeyTableAddress, 4), "setup.631");
  if (r.Value(setup + kSetupImageLength, 4) != 0) add(r.Value(setup + kSetupImageAddress, 4), "setup.607");
  return out;
}

// The last walk, list entries and single views, kept while the memory they were read
// from stays as it was (the checks walk the tables at the start and end of
// every run, while a run mostly writes the mailbox alone): valid for the
// address space and its ranges they were read in, while no page they read
// was written since, when nothing they read came from a device.
struct Kept {
  const AddressSpace* space = nullptr;
  uint64_t ranges = 0, version = 0, setup = 0;
  std::vector<uint64_t> pages;  // read for what is kept
  std::optional<std::vector<AcpiTableView>> walk;
  std::optional<std::vector<uint64_t>> entries[2];  // RSDT, XSDT
  std::vector<AcpiTableView> views;                 // single tables viewed, by address
};

// Single views kept at most: the layout's tables and a few more.
constexpr size_t kKeptViews = 16;

bool StillAsRead(const Kept& kept, Machine& m) {
  const AddressSpace& mem = m.memory();
  if (kept.space != &mem || kept.ranges != mem.ranges_version() || kept.setup != m.setup_base()) return false;
  if (kept.version == mem.version()) return true;
  return std::all_of(kept.pages.begin(), kept.pages.end(),
                     [&](uint64_t page) { return mem.PageWrittenAt(page) <= kept.version; });
}

Kept& KeptFor(Machine& m) {
  thread_local Kept kept;
  if (!StillAsRead(kept, m))
    kept = {&m.memory(), m.memory().ranges_version(), m.memory().version(), m.setup_base(), {}, {}, {}, {}};
  return kept;
}

// What was read for a result now kept: its pages join those the kept ones
// hold to (their version, the older, judges them all: a page written since
// then and before this read only drops the results sooner).
void Keep(Kept& kept, const Reads& r) {
  for (uint64_t page : r.pages)
    if (std::find(kept.pages.begin(), kept.pages.end(), page) == kept.pages.end()) kept.pages.push_back(page);
}

}  // namespace

AcpiTableView ViewAcpiTable(Machine& m, uint64_t address) {
  Kept& kept = KeptFor(m);
  for (const AcpiTableView& v : kept.views)
    if (v.address == address) return v;
  Reads r{m};
  AcpiTableView v = View(r, address);
  if (r.steady && kept.views.size() < kKeptViews) {
    kept.views.push_back(v);
    Keep(kept, r);
  }
  return v;
}

std::vector<uint64_t> AcpiListEntries(Machine& m, unsigned width) {
  Kept& kept = KeptFor(m);
  std::optional<std::vector<uint64_t>>& entries = kept.entries[width == 4 ? 0 : 1];
  if (entries) return *entries;
  Reads r{m};
  std::vector<uint64_t> out = ListEntries(r, width);
  if (r.steady) {
    entries = out;
    Keep(kept, r);
  }
  return out;
}

std::vector<AcpiTableView> WalkAcpiTables(Machine& m) {
  Kept& kept = KeptFor(m);
  if (kept.walk) return *kept.walk;
  Reads r{m};
  std::vector<AcpiTableView> out = Walk(r);
  if (r.steady) {
    kept.walk = out;
    Keep(kept, r);
  }
  return out;
}

}  // namespace sim
