#include "sim/knobs.h"

#include <fmt/format.h>

#include <algorithm>

#include "sim/knob_tables.h"
#include "sim/value_text.h"

namespace sim {

namespace {

// Empty pieces are kept: "a..b" gives three parts and an empty key gives one empty part. Match
// depends on this, because it compares the number of parts first.
std::vector<std::string> SplitKey(const std::string& key) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// A pattern part made of capital letters alone is a placeholder. A literal part therefore needs at
// least one other character, as "ec" or "pm1-enable" have.
bool IsParameter(const std::string& token) {
  if (token.empty()) return false;
  for (char c : token)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

// A PCI function in a key may be B:D.F in hex ("pci.00:1f.2.0x40") or
// three dotted numbers ("pci.0.31.2.0x40"); patterns write it B:D.F. The
// first form is rewritten into the second before keys are matched.
std::string DottedPciKey(const std::string& key) {
  size_t colon = key.find(':');
  if (colon == std::string::npos) return key;
  size_t start = key.rfind('.', colon);
  start = start == std::string::npos ? 0 : start + 1;
  size_t dot = key.find('.', colon);
  if (dot == std::string::npos) return key;
  size_t end = key.find('.', dot + 1);
  if (end == std::string::npos) end = key.size();
  uint32_t bus, dev, fn;
  if (!ParsePciAddress(std::string_view(key).substr(start, end - start), &bus, &dev, &fn)) return key;
  return fmt::format("{}{}.{}.{}{}", key.substr(0, start), bus, dev, fn, key.substr(end));
}

bool Match(const char* pattern, const std::string& key, KnobArgs* args) {
  std::string dotted_pattern = pattern;
  std::replace(dotted_pattern.begin(), dotted_pattern.end(), ':', '.');
  std::vector<std::string> p = SplitKey(dotted_pattern);
  std::vector<std::string> k = SplitKey(DottedPciKey(key));
  if (p.size() != k.size()) return false;
  KnobArgs a;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!IsParameter(p[i])) {
      if (p[i] != k[i]) return false;
      continue;
    }
    if (p[i] == "NAME") {
      if (k[i].empty()) return false;
      a.words.push_back(k[i]);
      continue;
    }
    uint64_t n;
    if (!ParseNumber(k[i], &n)) return false;
    a.numbers.push_back(n);
  }
  *args = std::move(a);
  return true;
}

std::vector<KnobRow> JoinedRows() {
  std::vector<KnobRow> rows;
  for (KnobTable (*table)() : kKnobTables) {
    KnobTable t = table();
    rows.insert(rows.end(), t.rows, t.rows + t.count);
  }
  return rows;
}

}  // namespace

const std::vector<KnobRow>& KnobRows() {
  static const std::vector<KnobRow> rows = JoinedRows();
  return rows;
}

const KnobRow* FindKnob(const std::string& key, KnobArgs* args) {
  for (const KnobRow& row : KnobRows())
    if (Match(row.pattern, key, args)) return &row;
  return nullptr;
}

// The target's devices are those inside the configuration, so only the state at power-on changes.
// An error comes back with the key in front of it.
std::string SetKnob(MachineConfig& c, const std::string& key, const std::string& value) {
  KnobArgs args;
  const KnobRow* row = FindKnob(key, &args);
  if (row == nullptr) return fmt::format("unknown key '{}'", key);
  std::string e = row->set(KnobTarget{c, c.devices}, args, value);
  return e.empty() ? e : fmt::format("{}: {}", key, e);
}

std::string SetKnob(Machine& m, const std::string& key, const std::string& value) {
  KnobArgs args;
  const KnobRow* row = FindKnob(key, &args);
  if (row == nullptr) return fmt::format("unknown key '{}'", key);
  // The stored configuration goes first: if the value is refused here, the function returns before
  // the running devices are touched.
  if (std::string e = row->set(KnobTarget{m.config(), m.config().devices}, args, value); !e.empty())
    return fmt::format("{}: {}", key, e);
  // The value parsed once, so it parses again: the live change cannot fail half-way.
  row->set(KnobTarget{m.config(), m.dev()}, args, value);
  // The hook comes last because it may read what the two setter runs have stored, as the variable
  // hook does with the configuration.
  if (row->after_live != nullptr) row->after_live(m, args, value);
  return {};
}

KnobList ListKnobs(const MachineConfig& c) {
  MachineConfig base = DefaultMachineConfig();
  KnobList out;
  for (const KnobRow& row : KnobRows())
    if (row.list != nullptr) row.list(c, base, out);
  return out;
}

// A byte is listed if it is not the fill value, even when the default has the same, or if it is
// the fill value where the default has something else. The second case lets a list show that a
// default byte was cleared.
void ListByteRuns(const std::string& prefix, const uint8_t* cur, const uint8_t* base, size_t size, uint8_t fill,
                  KnobList& out) {
  // Bytes worth listing, joined into one run across gaps of fewer than 8.
  auto wanted = [&](size_t i) { return cur[i] != fill || cur[i] != base[i]; };
  size_t i = 0;
  while (i < size) {
    if (!wanted(i)) {
      ++i;
      continue;
    }
    // end is one past the last wanted byte, so the run's length is end - start.
    size_t start = i, end = i + 1;
    // The window of 8 moves along as end grows. With wanted bytes at 4, 10 and 19, byte 10 is
    // within reach (10 - 5 = 5) and joins the run, which then ends at 11; byte 19 is not (19 - 11
    // = 8) and starts a new one. The unwanted bytes 5 to 9 are listed as part of the first run.
    for (size_t j = end; j < size && j - end < 8; ++j)
      if (wanted(j)) end = j + 1;
    out.emplace_back(fmt::format("{}.{}", prefix, HexNumber(start)), HexBytes(cur + start, end - start));
    i = end;
  }
}

}  // namespace sim
