// `platsmm acpi dump|switch` and `platsmm smbios dump`: the firmware tables
// in the layouts that the usual tools read. ACPI tables are read from
// physical memory, found from the RSDP as an OS finds them (as acpidump
// does); the SMBIOS tables are read through the diagnostic word "USM", 32
// bytes at a time, and written in dmidecode's dump layout.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "protocol/caller_protocol.h"
#include "cli/tools/tool.h"
#include "sim/fw/acpi_tables.h"
#include "sim/value_text.h"

namespace cli::tools {

namespace {

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// --- ACPI ---

struct AcpiTable {
  std::string signature;
  uint64_t address;
  std::vector<uint8_t> bytes;
  bool valid;
};

// The tables an OS sees: the RSDP, the RSDT and the XSDT, what they list
// and the FADT's DSDT; not the hidden key table nor the firmware's
// alternative DSDT image, which no list names.
std::vector<AcpiTable> OsTables(Tool& t) {
  std::vector<AcpiTable> out;
  for (const sim::AcpiTableView& v : sim::WalkAcpiTables(t.machine())) {
    std::string via = " " + v.via + " ";
    bool listed = via.find(" setup.603 ") != std::string::npos || via.find(" rsdp.") != std::string::npos ||
                  via.find(" rsdt ") != std::string::npos || via.find(" xsdt ") != std::string::npos ||
                  via.find(" fadt.") != std::string::npos;
    if (!listed || !v.mapped || v.length < sim::kRsdpSize || v.length > sim::kAcpiViewMaxLength ||
        !t.machine().memory().IsMapped(v.address, v.length))
      continue;
    out.push_back({v.signature, v.address, t.ReadPhysical(v.address, v.length), v.valid});
  }
  return out;
}

std::string DumpText(const std::vector<AcpiTable>& tables) {
  std::string text;
  for (const AcpiTable& a : tables)
    text += fmt::format("{} @ 0x{:016X}\n{}\n", a.signature, a.address, HexDump(a.bytes, 0));
  return text;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

nlohmann::ordered_json TableList(const std::vector<AcpiTable>& tables, std::string* text) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const AcpiTable& a : tables) {
    list.push_back(
        {{"signature", a.signature}, {"address", a.address}, {"length", a.bytes.size()}, {"checksum_valid", a.valid}});
    *text += fmt::format("  {} @ {} length {}{}\n", a.signature, sim::HexNumber(a.address), a.bytes.size(),
                         a.valid ? "" : "  CHECKSUM INVALID");
  }
  return list;
}

Report AcpiDump(Tool& t, bool binary, const std::string& out) {
  std::vector<AcpiTable> tables = OsTables(t);
  Report r;
  std::string list;
  r.json["tables"] = TableList(tables, &list);
  if (binary) {
    std::string dir = out.empty() ? "." : out;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::map<std::string, int> seen;
    r.json["files"] = nlohmann::ordered_json::array();
    for (const AcpiTable& a : tables) {
      int n = seen[a.signature]++;
      std::string name = Lower(a.signature) + (n == 0 ? "" : std::to_string(n + 1)) + ".dat";
      std::string path = (std::filesystem::path(dir) / name).string();
      WriteFile(path, a.bytes);
      r.text += fmt::format("{} @ {}: {} bytes to {}\n", a.signature, sim::HexNumber(a.address), a.bytes.size(), path);
      r.json["files"].push_back(path);
    }
    return r;
  }
  if (out.empty()) {
    r.text = DumpText(tables);
  } else {
    WriteFile(out, DumpText(tables));
    r.text = fmt::format("{} tables written to {}:\n{}", tables.size(), out, list);
    r.json["file"] = out;
  }
  return r;
}

// --- SMBIOS ---

constexpr uint32_t kEntryLengthAt = 0x05;
constexpr uint32_t kEntryChecksumAt = 0x04;
constexpr uint32_t kIntermediateAt = 0x10;  // "_DMI_", 15 bytes with their own checksum at 0x15
constexpr uint32_t kIntermediateSize = 15;
constexpr uint32_t kIntermediateChecksumAt = 0x15;
constexpr uint32_t kTableLengthAt = 0x16;
constexpr uint32_t kTableAddressAt = 0x18;
constexpr uint32_t kStructureCountAt = 0x1C;
constexpr uint32_t kDumpTableOffset = 0x20;  // where dmidecode's dump layout puts the table

struct Smbios {
  uint64_t entry_address = 0;
  std::vector<uint8_t> entry;  // 32 bytes read
  std::vector<uint8_t> table;
};

uint8_t Sum(const std::vector<uint8_t>& b, size_t first, size_t count) {
  uint8_t s = 0;
  for (size_t i = first; i < first + count; ++i) s = static_cast<uint8_t>(s + b[i]);
  return s;
}

void CheckEntry(const std::vector<uint8_t>& e) {
  if (!std::equal(e.begin(), e.begin() + 4, "_SM_") || e[kEntryLengthAt] < 0x1F ||
      !std::equal(e.begin() + kIntermediateAt, e.begin() + kIntermediateAt + 5, "_DMI_"))
    throw ToolError("no SMBIOS 2.x entry point (\"_SM_\" with \"_DMI_\") at the address the firmware gives");
}

// The USM word with R = address: the 32 bytes it answers.
std::vector<uint8_t> Window(Tool& t, uint64_t address) {
  std::vector<uint8_t> request(proto::kDataSize, 0);
  request[0] = proto::kWordMark;
  request[1] = 'U';
  request[2] = 'S';
  request[3] = 'M';
  request[4] = proto::kWordMark;
  for (int i = 0; i < 4; ++i) request[proto::kWordParams - proto::kData + i] = static_cast<uint8_t>(address >> (8 * i));
  t.Write(proto::kData, request);
  if (t.Command(proto::kCmdDiagnostic) != 1)
    throw ToolError("the driver does not serve the SMBIOS window word USM (it does only with SetupData[121] at 2)");
  return t.Read(proto::kData, proto::kWindowSize);
}

Smbios ReadThroughWindow(Tool& t) {
  Smbios s;
  s.entry_address = Le32(Window(t, 0), 0);
  if (s.entry_address == 0) throw ToolError("the driver gives no SMBIOS entry point");
  s.entry = Window(t, s.entry_address);
  CheckEntry(s.entry);
  uint32_t base = Le32(s.entry, kTableAddressAt), length = Le16(s.entry, kTableLengthAt);
  for (uint32_t off = 0; off < length; off += proto::kWindowSize) {
    std::vector<uint8_t> b = Window(t, base + off);
    s.table.insert(s.table.end(), b.begin(), b.end());
  }
  s.table.resize(length);
  return s;
}

// As dmidecode reads /dev/mem: the entry point where the firmware says, then the table.
Smbios ReadFromMemory(Tool& t) {
  Smbios s;
  s.entry_address = Le32(t.ReadPhysical(t.machine().setup_base() + proto::kSetupSmbiosEntry, 4), 0);
  s.entry = t.ReadPhysical(s.entry_address, proto::kWindowSize);
  CheckEntry(s.entry);
  s.table = t.ReadPhysical(Le32(s.entry, kTableAddressAt), Le16(s.entry, kTableLengthAt));
  return s;
}

// dmidecode's --dump-bin layout: the entry point at 0 with its table
// address pointing at 0x20 and both checksums fixed, the table at 0x20.
std::vector<uint8_t> DumpBin(const Smbios& s) {
  uint8_t length = s.entry[kEntryLengthAt];
  std::vector<uint8_t> d(s.entry.begin(), s.entry.begin() + length);
  d.resize(kDumpTableOffset, 0);
  for (int i = 0; i < 4; ++i) d[kTableAddressAt + i] = static_cast<uint8_t>(kDumpTableOffset >> (8 * i));
  d[kIntermediateChecksumAt] = 0;
  d[kIntermediateChecksumAt] = static_cast<uint8_t>(0x100 - Sum(d, kIntermediateAt, kIntermediateSize));
  d[kEntryChecksumAt] = 0;
  d[kEntryChecksumAt] = static_cast<uint8_t>(0x100 - Sum(d, 0, length));
  d.insert(d.end(), s.table.begin(), s.table.end());
  return d;
}

// Strings of the structure at off (numbered from 1) and the offset of the next one.
std::vector<std::string> StructureStrings(const std::vector<uint8_t>& t, size_t off, size_t* next) {
  std::vector<std::string> out;
  size_t i = off + t[off + 1];
  if (i + 1 < t.size() && t[i] == 0 && t[i + 1] == 0) {  // no strings: two zero bytes
    *next = i + 2;
    return out;
  }
  while (i < t.size() && t[i] != 0) {
    std::string cur;
    for (; i < t.size() && t[i] != 0; ++i) cur.push_back(static_cast<char>(t[i]));
    out.push_back(cur);
    ++i;  // its zero
  }
  *next = i + 1;  // the zero that ends the set
  return out;
}

Report SmbiosReport(const Smbios& s) {
  Report r;
  const std::vector<uint8_t>& e = s.entry;
  r.text = fmt::format("SMBIOS {}.{} entry point at {}: table at {}, {} bytes, {} structures\n", e[6], e[7],
                       sim::HexNumber(s.entry_address), sim::HexNumber(Le32(e, kTableAddressAt)), s.table.size(),
                       Le16(e, kStructureCountAt));
  r.json["version"] = fmt::format("{}.{}", e[6], e[7]);
  r.json["entry_point"] = s.entry_address;
  r.json["table_address"] = Le32(e, kTableAddressAt);
  r.json["table_length"] = s.table.size();
  bool entry_ok = Sum(e, 0, e[kEntryLengthAt]) == 0 && Sum(e, kIntermediateAt, kIntermediateSize) == 0;
  if (!entry_ok) r.text += "the entry point's checksums do not verify\n";
  r.json["checksums_valid"] = entry_ok;
  for (size_t off = 0; off + 4 <= s.table.size() && s.table[off + 1] >= 4;) {
    size_t next;
    std::vector<std::string> strings = StructureStrings(s.table, off, &next);
    if (s.table[off] == 0 && s.table[off + 1] >= 9) {
      auto str = [&](size_t at) {
        uint8_t n = s.table[off + at];
        return n >= 1 && n <= strings.size() ? strings[n - 1] : std::string();
      };
      r.text +=
          fmt::format("BIOS Information\n  Vendor: {}\n  Version: {}\n  Release Date: {}\n", str(4), str(5), str(8));
      r.json["bios"] = {{"vendor", str(4)}, {"version", str(5)}, {"release_date", str(8)}};
    }
    if (s.table[off] == 127 || next <= off) break;
    off = next;
  }
  return r;
}

}  // namespace

std::string AcpiDumpText(Tool& t) { return DumpText(OsTables(t)); }

void AddDumpTools(Tools& t) {
  CLI::App* acpi = t.Group(nullptr, "acpi", "the ACPI tables as an OS finds them, and the driver's table switch");
  auto binary = std::make_shared<bool>(false);
  auto out = std::make_shared<std::string>();
  auto dump = std::make_shared<ToolSpec>();
  dump->run = [binary, out](Tool& tool) { return AcpiDump(tool, *binary, *out); };
  CLI::App* d = t.Leaf(acpi, "dump",
                       "the tables found from the RSDP in acpidump's text layout (for acpixtract), or with -b one "
                       "binary file per table (lowercase signature, .dat)",
                       dump);
  d->add_flag("-b,--binary", *binary, "one binary file per table, in the directory -o names (else the current one)");
  d->add_option("-o,--output", *out, "the file for the text dump, or the directory for -b");

  auto sdump = std::make_shared<std::string>();
  auto sw = std::make_shared<ToolSpec>();
  sw->run = [sdump](Tool& tool) {
    std::string before_text, after_text;
    nlohmann::ordered_json before = TableList(OsTables(tool), &before_text);
    uint8_t result = tool.Service(proto::kSvcAcpiSwitch);
    Report r;
    r.json["before"] = before;
    r.json["after"] = TableList(OsTables(tool), &after_text);
    r.json["result"] = result;
    r.text = fmt::format("tables before the switch:\n{}tables after it:\n{}", before_text, after_text);
    if (!sdump->empty()) WriteAcpiDump(tool, *sdump);
    return r;
  };
  CLI::App* s = t.Leaf(acpi, "switch",
                       "run the ACPI table switch (service command 0x31); the tables changed in memory last until the "
                       "machine's next start, so --dump-acpi dumps them in the same run",
                       sw);
  AddDumpAcpiOption(s, sdump.get());

  CLI::App* smbios = t.Group(nullptr, "smbios", "the SMBIOS tables, read through the diagnostic word USM");
  auto bin = std::make_shared<std::string>();
  auto memory = std::make_shared<bool>(false);
  auto sd = std::make_shared<ToolSpec>();
  sd->run = [bin, memory](Tool& tool) {
    Smbios s = *memory ? ReadFromMemory(tool) : ReadThroughWindow(tool);
    Report r = SmbiosReport(s);
    if (!bin->empty()) {
      std::vector<uint8_t> file = DumpBin(s);
      WriteFile(*bin, file);
      r.text += fmt::format("wrote {}: the entry point at 0, the table ({} bytes) at {}\n", *bin, s.table.size(),
                            sim::HexNumber(kDumpTableOffset));
      r.json["file"] = *bin;
    }
    return r;
  };
  CLI::App* sdc =
      t.Leaf(smbios, "dump", "the entry point and structure table, decoded; --dump-bin for dmidecode --from-dump", sd);
  sdc->add_option("--dump-bin", *bin, "write the tables in dmidecode's dump layout to this file");
  sdc->add_flag("--from-memory", *memory, "read physical memory directly, as dmidecode does, instead of the USM word");
}

}  // namespace cli::tools
