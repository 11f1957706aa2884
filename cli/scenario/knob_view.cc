#include "cli/scenario/knob_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "cli/help/help.h"
#include "sim/value_text.h"

namespace cli {

namespace {

// A byte array: a key whose last part is an offset into it ("ec.ram.OFF").
bool IsByteArray(const sim::KnobRow& row) {
  const char* last = std::strrchr(row.pattern, '.');
  return std::strncmp(row.value_help, "0xBYTES", 7) == 0 && last != nullptr && std::strcmp(last + 1, "NAME") != 0 &&
         std::isupper(static_cast<unsigned char>(last[1]));
}

// Bytes a byte array holds where nothing is listed: erased flash, else zeros.
uint8_t FillOf(const sim::KnobRow& row) { return std::strncmp(row.pattern, "flash.", 6) == 0 ? 0xFF : 0x00; }

// What one entry of the listing says, by row and parameters.
struct Entry {
  const sim::KnobRow* row = nullptr;
  sim::KnobArgs args;
  std::string key, value;
};

bool SameArray(const Entry& e, const sim::KnobRow* row, const sim::KnobArgs& a) {
  return e.row == row && e.args.words == a.words &&
         std::equal(a.numbers.begin(), a.numbers.end() - 1, e.args.numbers.begin(), e.args.numbers.end() - 1);
}

std::vector<Entry> Entries(const sim::KnobList& list) {
  std::vector<Entry> out;
  for (const auto& [key, value] : list) {
    Entry e;
    e.row = sim::FindKnob(key, &e.args);
    e.key = key;
    e.value = value;
    if (e.row != nullptr) out.push_back(std::move(e));
  }
  return out;
}

// The bytes a listing gives one array, by offset.
std::map<uint64_t, uint8_t> ArrayBytes(const std::vector<Entry>& entries, const Entry& of) {
  std::map<uint64_t, uint8_t> bytes;
  for (const Entry& e : entries) {
    std::vector<uint8_t> b;
    std::string error;
    if (!SameArray(e, of.row, of.args) || !sim::ParseByteString(e.value, &b, &error)) continue;
    for (size_t i = 0; i < b.size(); ++i) bytes[e.args.numbers.back() + i] = b[i];
  }
  return bytes;
}

Answer ValueAnswer(const sim::KnobRow& row, const std::string& value) {
  std::vector<uint8_t> bytes;
  std::string error;
  uint64_t n;
  if (std::strncmp(row.value_help, "0xBYTES", 7) == 0 && sim::ParseByteString(value, &bytes, &error))
    return Answer::Data(std::move(bytes));
  if (sim::ParseNumber(value, &n)) return value.compare(0, 2, "0x") == 0 ? Answer::Hex(n) : Answer::Count(n);
  return Answer::Word(value);
}

}  // namespace

Answer GetKnob(const sim::MachineConfig& c, const std::string& key) {
  sim::KnobArgs want;
  const sim::KnobRow* row = sim::FindKnob(key, &want);
  if (row == nullptr) return Answer::Err(fmt::format("unknown key '{}'{}", key, KnobDidYouMean(key)));
  std::vector<Entry> entries = Entries(sim::ListKnobs(c));
  if (IsByteArray(*row)) {
    // An offset the array does not have is one set refuses.
    sim::MachineConfig probe = c;
    if (std::string e = sim::SetKnob(probe, key, "0x00"); !e.empty()) return Answer::Err(e);
    Entry of{row, want, key, {}};
    std::map<uint64_t, uint8_t> bytes = ArrayBytes(entries, of);
    auto it = bytes.find(want.numbers.back());
    return Answer::Data({it != bytes.end() ? it->second : FillOf(*row)});
  }
  for (const Entry& e : entries)
    if (e.row == row && e.args.numbers == want.numbers && e.args.words == want.words) return ValueAnswer(*row, e.value);
  // Not listed: the value is the word of the row's forms that, set, leaves
  // the listing as it is ("none", "0", "present", ...).
  sim::KnobList listed = sim::ListKnobs(c);
  std::string forms = row->value_help;
  for (size_t start = 0; start <= forms.size();) {
    size_t bar = forms.find('|', start);
    std::string form = forms.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    start = bar == std::string::npos ? forms.size() + 1 : bar + 1;
    bool literal = !form.empty() && std::none_of(form.begin(), form.end(), [](char ch) { return std::isupper(ch); });
    sim::MachineConfig probe = c;
    if (literal && sim::SetKnob(probe, key, form).empty() && sim::ListKnobs(probe) == listed)
      return ValueAnswer(*row, form);
  }
  return Answer::Err(fmt::format("'{}' is not in the machine's listing ('machine show' lists what it has)", key));
}

sim::KnobList ChangedKnobs(const sim::MachineConfig& c) {
  sim::KnobList cur_list = sim::ListKnobs(c), def_list = sim::ListKnobs(sim::DefaultMachineConfig());
  std::vector<Entry> cur = Entries(cur_list), def = Entries(def_list);
  sim::KnobList out;
  std::vector<const Entry*> arrays_done;
  for (const Entry& e : cur) {
    if (!IsByteArray(*e.row)) {
      if (std::find(def_list.begin(), def_list.end(), std::make_pair(e.key, e.value)) == def_list.end())
        out.emplace_back(e.key, e.value);
      continue;
    }
    bool done = false;
    for (const Entry* d : arrays_done) done |= SameArray(*d, e.row, e.args);
    if (done) continue;
    arrays_done.push_back(&e);
    // The runs of bytes that differ, named from this entry's prefix.
    std::map<uint64_t, uint8_t> now = ArrayBytes(cur, e), was = ArrayBytes(def, e);
    uint8_t fill = FillOf(*e.row);
    auto at = [fill](const std::map<uint64_t, uint8_t>& m, uint64_t off) {
      auto it = m.find(off);
      return it != m.end() ? it->second : fill;
    };
    std::string prefix = e.key.substr(0, e.key.rfind('.'));
    std::vector<uint8_t> run;
    uint64_t start = 0;
    auto flush = [&] {
      if (!run.empty()) out.emplace_back(fmt::format("{}.{}", prefix, sim::HexNumber(start)), sim::HexBytes(run));
      run.clear();
    };
    for (const auto& [off, b] : now) {
      if (b == at(was, off)) continue;
      if (!run.empty() && off != start + run.size()) flush();
      if (run.empty()) start = off;
      run.push_back(b);
    }
    flush();
  }
  return out;
}

}  // namespace cli
