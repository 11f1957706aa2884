// `acpi` verbs: the ACPI tables as memory holds them now, found from
// SetupData as sim/fw/acpi_tables.h walks them. A table is named by its
// signature (the first the walk finds; RSDP for the RSDP) or by its
// address. Reads are not the driver's: neither costed, counted nor traced.
#include <fmt/format.h>

#include "cli/scenario/session.h"
#include "cli/scenario/verbs.h"
#include "sim/fw/acpi_tables.h"
#include "sim/value_text.h"

namespace cli {

namespace {

// The table named by argument i; false with an ERR in a.error() when
// there is none.
bool Table(Session& s, Args& a, size_t i, sim::AcpiTableView* out) {
  if (i >= a.size()) return a.Fail("missing SIG|ADDR");
  uint64_t address;
  if (sim::ParseNumber(a[i], &address)) {
    *out = sim::ViewAcpiTable(s.machine(), address);
    if (!out->mapped) return a.Fail(fmt::format("no table at {}: not mapped", sim::HexNumber(address)));
    return true;
  }
  if (a[i].size() != 4) return a.Fail(fmt::format("bad SIG|ADDR '{}' (a 4-character signature or an address)", a[i]));
  for (const sim::AcpiTableView& v : sim::WalkAcpiTables(s.machine()))
    if (v.signature == a[i]) {
      *out = v;
      return true;
    }
  return a.Fail(fmt::format("no table with signature {} ('acpi list' shows the tables)", a[i]));
}

Answer List(Session& s, Args&) {
  std::vector<sim::AcpiTableView> tables = sim::WalkAcpiTables(s.machine());
  std::string text;
  for (const sim::AcpiTableView& v : tables)
    text += v.mapped ? fmt::format("  acpi {} {} length {} checksum {} ({})\n", v.signature, sim::HexNumber(v.address),
                                   v.length, v.valid ? "valid" : "invalid", v.via)
                     : fmt::format("  acpi ---- {} not mapped ({})\n", sim::HexNumber(v.address), v.via);
  if (!text.empty()) s.PrintText(text);
  return Answer::Count(tables.size());
}

Answer Address(Session& s, Args& a) {
  sim::AcpiTableView v;
  if (!Table(s, a, 0, &v)) return a.error();
  return Answer::Hex(v.address);
}

Answer Length(Session& s, Args& a) {
  sim::AcpiTableView v;
  if (!Table(s, a, 0, &v)) return a.error();
  return Answer::Count(v.length);
}

Answer Valid(Session& s, Args& a) {
  sim::AcpiTableView v;
  if (!Table(s, a, 0, &v)) return a.error();
  return Answer::Count(v.valid ? 1 : 0);
}

Answer Read(Session& s, Args& a) {
  sim::AcpiTableView v;
  if (!Table(s, a, 0, &v)) return a.error();
  if (v.length == 0 || v.length > sim::kAcpiViewMaxLength || !s.machine().memory().IsMapped(v.address, v.length))
    return Answer::Err(fmt::format("table {} at {} has length {}, not all of it readable", v.signature,
                                   sim::HexNumber(v.address), v.length));
  return Answer::Data(s.machine().ReadBytes(v.address, v.length));
}

unsigned ListWidth(const std::string& list) { return list == "rsdt" ? 4 : 8; }

Answer Entries(Session& s, Args& a) {
  std::string list;
  if (!a.Word(0, "LIST", {"rsdt", "xsdt"}, &list)) return a.error();
  return Answer::Count(sim::AcpiListEntries(s.machine(), ListWidth(list)).size());
}

Answer Entry(Session& s, Args& a) {
  std::string list;
  uint64_t n;
  if (!a.Word(0, "LIST", {"rsdt", "xsdt"}, &list) || !a.Number(1, "N", UINT64_MAX, &n)) return a.error();
  std::vector<uint64_t> entries = sim::AcpiListEntries(s.machine(), ListWidth(list));
  if (n >= entries.size()) return Answer::Err(fmt::format("no {} entry {} (entries: {})", list, n, entries.size()));
  return Answer::Hex(entries[n]);
}

const VerbRow kRows[] = {
    {"acpi list", "",
     "the ACPI tables found from SetupData (RSDP, RSDT, XSDT, their entries, the FADT's DSDT, the key table at "
     "SetupData[631], the image at SetupData[607]), each listed with its address, length, checksum and where it was "
     "found  -> OK N",
     List},
    {"acpi address", "SIG", "address of the first table with signature SIG (RSDP for the RSDP)  -> OK 0xADDR", Address},
    {"acpi length", "SIG|ADDR", "length in the table's header  -> OK N", Length},
    {"acpi valid", "SIG|ADDR", "1 when the table's checksum (both of the RSDP's) is valid over its length  -> OK 1|0",
     Valid},
    {"acpi read", "SIG|ADDR", "the table's bytes over its length  -> OK 0xBYTES", Read},
    {"acpi entries", "LIST", "number of entries of the rsdt or the xsdt, by its length  -> OK N", Entries},
    {"acpi entry", "LIST N", "entry N (from 0) of the rsdt or the xsdt  -> OK 0xADDR", Entry},
};

}  // namespace

const VerbTable kAcpiVerbs = {kRows, sizeof kRows / sizeof kRows[0]};

}  // namespace cli
