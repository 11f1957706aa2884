/*
 * Runs each profiled call on its own session, turns the machine's logs into times and access
 * counts, and renders the outcome or checks it against recorded counts. RunProfile creates the
 * sessions; RunCase boots, applies the setup, clears the logs, makes the call and hands over to
 * Measure. Those logs are the state the steps share, so the clearing must fall between the setup
 * and the call. The renderers and CompareAccessCounts work on a finished Profile and do not touch
 * a machine. Results refer to their ProfileCase by pointer, so the cases must outlive them.
 */
#include "cli/profile/profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/scenario/script.h"
#include "cli/scenario/session.h"
#include "sim/value_text.h"

namespace cli {

namespace {

// 34089047 as "34,089,047".
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: with the 8 digits
    // of 34089047, before index 2 (6 left) and index 5 (3 left). The test on i keeps 123456 from
    // starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A spot counts as dominating when it took at least this share of the call.
constexpr uint64_t kDominantShareDivisor = 10;
constexpr size_t kDominantMax = 3;

// A final newline adds no extra empty line, and empty text gives no lines. Blank lines in between
// are kept, and RunCase skips them.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "12.3 us", "45.7 ms", "1.20 s".
std::string Duration(uint64_t ns) {
  // The unit is picked before rounding, so 999,999 ns prints as 1000.0 us and not as 1.0 ms.
  if (ns < 1'000'000) return fmt::format("{:.1f} us", static_cast<double>(ns) / 1e3);
  if (ns < 1'000'000'000) return fmt::format("{:.1f} ms", static_cast<double>(ns) / 1e6);
  return fmt::format("{:.2f} s", static_cast<double>(ns) / 1e9);
}

// Where a memory access went: the shared blocks by name, else the region.
std::string MemoryDevice(sim::Machine& m, uint64_t address) {
  const sim::MachineConfig& c = m.config();
  struct Block {
    const char* name;
    uint64_t base, size;
  };
  // One unsigned subtraction checks both ends of a block. With base 0x1000 and size 0x100, address
  // 0x10FF gives 0xFF and is inside, 0x1100 gives 0x100 and is outside, and 0xFFF wraps to a huge
  // value and is outside too. A block of size 0 matches nothing.
  for (const Block& b :
       {Block{"mailbox", c.mailbox_base, c.mailbox_size}, Block{"oslevel", c.oslevel_base, c.oslevel_size},
        Block{"setup-data", c.setup_base, c.setup_size}})
    if (address - b.base < b.size) return b.name;
  return m.memory().NameOf(address);
}

// Measure books an access that is neither port nor memory as an MSR, so a new access kind needs
// its own test there.
bool IsPort(sim::AccessKind k) { return k == sim::AccessKind::IoRead || k == sim::AccessKind::IoWrite; }
bool IsMemory(sim::AccessKind k) { return k == sim::AccessKind::MemRead || k == sim::AccessKind::MemWrite; }

// The counts, times and dominating accesses of the call just made, from
// the machine's logs since they were cleared before it.
void Measure(sim::Machine& m, ProfileResult* r) {
  const sim::CostModel& costs = m.config().costs;
  // Merges the addresses of one device under its key, while spots keeps one entry for each logged
  // address and kind.
  std::map<std::string, DeviceUse> devices;
  std::vector<HotSpot> spots;
  // Modeled time of the logged accesses; what the residency holds beyond it is credited to the
  // flash service further down.
  uint64_t access_ns = 0;
  for (const sim::Machine::AccessCount& a : m.AccessCounts()) {
    std::string key, where;
    uint64_t cost;
    if (IsPort(a.kind)) {
      uint16_t port = static_cast<uint16_t>(a.address);
      key = fmt::format("port:{}", m.ports().NameOf(port));
      where = m.ports().NameOf(port);
      cost = costs.Of(m.ports().CostOf(port));
    } else if (IsMemory(a.kind)) {
      std::string device = MemoryDevice(m, a.address);
      // Flash reads get a key of their own, beside flash:erase and flash:write, rather than one
      // under memory.
      key = device == "flash" ? "flash:read" : "memory:" + device;
      where = m.memory().Describe(a.address, a.kind == sim::AccessKind::MemWrite, 0);
      cost = costs.Of(m.memory().CostOf(a.address));
    } else {
      key = "msr";
      where = "msr";
      cost = costs.Of(sim::CostClass::Msr);
    }
    DeviceUse& d = devices[key];
    d.key = key;
    d.count += a.count;
    d.ns += a.count * cost;
    access_ns += a.count * cost;
    spots.push_back(
        {fmt::format("{} 0x{:x} ({})", sim::AccessKindName(a.kind), a.address, where), a.count, a.count * cost});
  }
  // Firmware service calls; the flash service's erases and writes take the
  // modeled time the accesses do not account for.
  uint64_t erases = 0, writes = 0;
  const std::vector<sim::ServiceCall>& calls = m.service_calls();
  // Starts at the first service call after ClearLogs, so calls made by the boot and the setup are
  // not counted.
  for (size_t i = m.service_calls_at_clear(); i < calls.size(); ++i) {
    const sim::ServiceCall& s = calls[i];
    std::string key = "service:" + s.service;
    // The comma keeps the counter under the same condition as the key. Other flash operations stay
    // under service:flash.
    if (s.service == "flash" && s.operation == "Erase") key = "flash:erase", ++erases;
    if (s.service == "flash" && s.operation == "Write") key = "flash:write", ++writes;
    DeviceUse& d = devices[key];
    d.key = key;
    // Service entries gain a count but no time here; only flash erases and writes are given a
    // time, below.
    ++d.count;
  }
  // Clamped to 0, because the unsigned difference would wrap if the accesses added up to more than
  // the residency.
  uint64_t flash_ns = r->residency_ns > access_ns ? r->residency_ns - access_ns : 0;
  // Erases are charged first, at their modeled cost but never more than the time there is; writes
  // get the rest. With 50 ms of residency, 1 ms of accesses and one 45 ms erase, the erase takes
  // 45 ms and the writes 4 ms.
  uint64_t erase_ns = std::min(flash_ns, erases * costs.flash_erase_4k_ns);
  if (erases) devices["flash:erase"].ns = erase_ns, spots.push_back({"flash-service erase", erases, erase_ns});
  if (writes)
    devices["flash:write"].ns = flash_ns - erase_ns,
    spots.push_back({"flash-service write", writes, flash_ns - erase_ns});

  for (auto& [key, d] : devices) r->devices.push_back(d);
  // Longest time first, then highest count, which also orders the services that carry no time.
  // Full ties keep the map's key order for devices because the sort is stable.
  auto most = [](const auto& a, const auto& b) { return a.ns != b.ns ? a.ns > b.ns : a.count > b.count; };
  std::stable_sort(r->devices.begin(), r->devices.end(), most);
  std::stable_sort(spots.begin(), spots.end(), most);
  // Multiplying avoids the rounding a division would bring: in a call of 300 us a spot needs 30 us
  // to be listed. The test for a time above 0 keeps free accesses out when the residency itself is
  // 0.
  for (const HotSpot& s : spots)
    if (r->dominant.size() < kDominantMax && s.ns * kDominantShareDivisor >= r->residency_ns && s.ns > 0)
      r->dominant.push_back(s);
}

// A setup line that fails ends the case with its error and nothing measured. A failure of the call
// itself is recorded too, but the call is still measured.
ProfileResult RunCase(Session& s, const ProfileCase& c) {
  ProfileResult r;
  r.c = &c;
  sim::Machine& m = s.machine();
  std::vector<std::string> lines = {"boot"};
  // Mailbox cases need this SMI before their own setup lines; like those, it runs before the logs
  // are cleared and stays out of the figures.
  if (c.kind == ProfileCase::Kind::Mailbox) lines.push_back("smi 0xE3");
  for (const std::string& line : Lines(c.setup)) lines.push_back(line);
  for (const std::string& line : lines) {
    std::vector<std::string> tokens = Tokenize(line);
    if (tokens.empty()) continue;
    Answer a = s.Execute(tokens);
    if (!a.ok()) {
      r.error = fmt::format("setup '{}': {}", line, a.reason);
      return r;
    }
  }
  // Started after the setup so that only the call's own stack depth counts. An engine that
  // declines leaves has_stack unset, and StopStackWatch is then not called.
  bool stack_watched = m.engine()->StartStackWatch();
  m.ClearLogs();
  // Taken just before the call: the records from this number up to the count afterwards are the
  // ones the call caused.
  uint64_t first = m.smi_record_count();
  m.HoldSmiRecordsFrom(&r, first);
  Answer a = s.Execute(Tokenize(c.call));
  m.HoldSmiRecordsFrom(&r, UINT64_MAX);
  if (!a.ok()) r.error = fmt::format("'{}': {}", c.call, a.reason);
  // One call can cause several SMIs, whose times and accesses are added up, or none, which leaves
  // both sums as they were.
  for (uint64_t i = first; i < m.smi_record_count(); ++i) {
    const sim::SmiRecord& rec = *m.SmiRecordNumber(i);
    r.residency_ns += rec.end_ns - rec.start_ns;
    r.accesses += rec.accesses;
  }
  if (stack_watched) {
    r.has_stack = true;
    r.stack_bytes = m.engine()->StopStackWatch();
  }
  // Needs the residency summed above, from which it works out the flash service's share.
  Measure(m, &r);
  r.within_budget = r.residency_ns <= m.config().costs.smi_budget_ns;
  return r;
}

// The first devices of a call, "port:ec 24, memory:mailbox 40, ...".
std::string DeviceList(const ProfileResult& r, size_t max) {
  // Ends with the number left out: seven devices with a max of 4 print four entries and then +3
  // more.
  std::string out;
  for (size_t i = 0; i < r.devices.size() && i < max; ++i)
    out += fmt::format("{}{} {}", i ? ", " : "", r.devices[i].key, r.devices[i].count);
  if (r.devices.size() > max) out += fmt::format(", +{} more", r.devices.size() - max);
  return out;
}

// Empty when no single spot reached the share that Measure asks for.
std::string DominantList(const ProfileResult& r) {
  std::string out;
  for (const HotSpot& s : r.dominant)
    out += fmt::format("{}{} x{} = {}", out.empty() ? "" : "; ", s.what, Grouped(s.count), Duration(s.ns));
  return out;
}

// An error takes precedence, since the times of a failed call say little about the budget.
std::string Verdict(const ProfileResult& r) {
  if (!r.error.empty()) return "ERR";
  return r.within_budget ? "ok" : "OVER";
}

}  // namespace

uint64_t Profile::deepest_stack() const {
  uint64_t deepest = 0;
  for (const ProfileResult& r : results) deepest = std::max(deepest, r.stack_bytes);
  return deepest;
}

// The filter is a case-sensitive substring of the case name, and an empty one selects every case.
// A filter that matches nothing still returns true, with no results. On false, out keeps the
// results of the cases already run.
bool RunProfile(const sim::MachineConfig& config, const std::string& engine, const std::string& only, Profile* out,
                std::string* error) {
  out->engine = engine;
  out->budget_ns = config.costs.smi_budget_ns;
  out->results.clear();
  SessionOptions options;
  options.engine = engine;
  for (const ProfileCase& c : ProfileCases()) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    // A new session for each case keeps the state one case leaves behind from changing the counts
    // of the next, so a filtered run can be compared with a full one.
    std::unique_ptr<Session> s = Session::Create(config, options, error);
    if (s == nullptr) return false;
    out->results.push_back(RunCase(*s, c));
  }
  return true;
}

std::string ProfileTable(const Profile& p) {
  // Header and rows both test this flag; they must agree or the columns shift.
  bool stack = p.engine == "image";
  std::string out =
      fmt::format("SMM residency of each call ({} engine), budget {} per SMI\n\n", p.engine, Duration(p.budget_ns));
  out += fmt::format("{:<34} {:>10}  {:<6}{:>9}  {}{}\n", "call", "residency", "budget", "accesses",
                     stack ? "stack  " : "", "by device (accesses)");
  for (const ProfileResult& r : p.results) {
    out += fmt::format("{:<34} {:>10}  {:<6}{:>9}  {}{}\n", r.c->name, Duration(r.residency_ns), Verdict(r), r.accesses,
                       stack ? fmt::format("{:>5}  ", r.stack_bytes) : "", DeviceList(r, 4));
    if (!r.error.empty()) out += fmt::format("    {}\n", r.error);
  }
  std::string over;
  for (const ProfileResult& r : p.results) {
    // Failed calls are left out here because their error is already printed beneath their row.
    if (r.within_budget || !r.error.empty()) continue;
    over += fmt::format("  {} ({}): {}\n", r.c->name, Duration(r.residency_ns),
                        r.c->bound ? r.c->bound : "NO STATED BOUND: more I/O than the operation is built to do?");
    over += fmt::format("    dominated by {}\n", DominantList(r));
  }
  if (!over.empty()) out += "\nOver budget, and why:\n" + over;
  if (stack) out += fmt::format("\nDeepest stack of any call: {} bytes\n", p.deepest_stack());
  return out;
}

// The keys error, stack_bytes, bound and dominated_by appear only where they apply, so a reader of
// the JSON must allow for their absence.
std::string ProfileJson(const Profile& p) {
  nlohmann::ordered_json j;
  j["engine"] = p.engine;
  j["budget_ns"] = p.budget_ns;
  nlohmann::ordered_json calls = nlohmann::ordered_json::array();
  for (const ProfileResult& r : p.results) {
    nlohmann::ordered_json c;
    c["call"] = r.c->name;
    c["what"] = r.c->what;
    c["command"] = r.c->call;
    if (!r.error.empty()) c["error"] = r.error;
    c["residency_ns"] = r.residency_ns;
    c["within_budget"] = r.within_budget;
    c["accesses"] = r.accesses;
    if (r.has_stack) c["stack_bytes"] = r.stack_bytes;
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (const DeviceUse& d : r.devices) devices.push_back({{"device", d.key}, {"count", d.count}, {"ns", d.ns}});
    c["devices"] = devices;
    // Does not look at the error, unlike the table, so a failed call that ran over budget still
    // lists what dominated it.
    if (!r.within_budget) {
      if (r.c->bound) c["bound"] = r.c->bound;
      nlohmann::ordered_json dominant = nlohmann::ordered_json::array();
      for (const HotSpot& s : r.dominant) dominant.push_back({{"access", s.what}, {"count", s.count}, {"ns", s.ns}});
      c["dominated_by"] = dominant;
    }
    calls.push_back(c);
  }
  j["calls"] = calls;
  if (p.engine == "image") j["deepest_stack_bytes"] = p.deepest_stack();
  return j.dump(2) + "\n";
}

// The budget in the introduction comes from the profile, but the cost figures beside it are fixed
// text and must be edited by hand when the cost model changes.
std::string ProfileMarkdown(const Profile& p) {
  std::string out =
      "# SMM residency of every call\n\n"
      "Generated by `platsmm profile --engine image --markdown docs/profile.md` on the default machine: every "
      "software-SMI "
      "sub-function and every mailbox call the driver serves, each run from a freshly booted machine and the "
      "state its row names, with the modeled time it holds the processor in SMM (the cost model's figures: a "
      "legacy port or EC RAM access 1 us, a configuration-window access 0.2 us, a flash read 1 us, RAM 10 ns, an "
      "MSR 0.1 us, a 4 KB flash erase 45 ms, a 256-byte page program 0.7 ms) against the budget of " +
      Duration(p.budget_ns) +
      " per SMI, and the accesses it made by device. `tests/profile/access_counts.tsv` holds these counts for "
      "the CI guard.\n\n";
  std::string over;
  for (const ProfileResult& r : p.results) {
    if (r.within_budget || !r.error.empty()) continue;
    over += fmt::format("- **{}** ({}): {}. Dominated by {}.\n", r.c->name, Duration(r.residency_ns),
                        r.c->bound ? r.c->bound : "no stated bound", DominantList(r));
  }
  if (!over.empty())
    out += "## Over budget\n\nWhat these calls are built to do cannot fit the budget:\n\n" + over + "\n";
  bool stack = p.engine == "image";
  if (stack)
    out += fmt::format(
        "The stack column is the most stack the call used on the image engine, in bytes below the "
        "stack pointer at its entry; the deepest is {} bytes.\n\n",
        p.deepest_stack());
  // The heading and the separator row gain the stack column together, since Markdown needs the
  // same number of cells in both.
  out += fmt::format(
      "## Every call\n\n| call | what | residency | budget | accesses | {}by device (accesses) |\n"
      "|---|---|---:|---|---:|{}---|\n",
      stack ? "stack | " : "", stack ? "---:|" : "");
  for (const ProfileResult& r : p.results)
    out += fmt::format("| `{}` | {} | {} | {} | {} | {}{} |\n", r.c->name, r.c->what, Duration(r.residency_ns),
                       Verdict(r), r.accesses, stack ? fmt::format("{} | ", r.stack_bytes) : "", DeviceList(r, 6));
  return out;
}

std::string AccessCountsText(const Profile& p) {
  std::string out =
      "# Driver accesses of each profiled call, by device: call<TAB>device<TAB>count.\n"
      "# CI fails a call that makes more accesses to a device than recorded here.\n"
      "# Written by: platsmm profile --write-counts tests/profile/access_counts.tsv\n";
  for (const ProfileResult& r : p.results) {
    // Sorts a copy by key, because the results are ordered by time; a change in costs alone then
    // leaves the written file as it was.
    std::vector<DeviceUse> devices = r.devices;
    std::sort(devices.begin(), devices.end(), [](const DeviceUse& a, const DeviceUse& b) { return a.key < b.key; });
    // The dash row records a call that touches no device. Without it, CompareAccessCounts would
    // report the call as not in the counts file.
    if (devices.empty()) out += fmt::format("{}\t-\t0\n", r.c->name);
    for (const DeviceUse& d : devices) out += fmt::format("{}\t{}\t{}\n", r.c->name, d.key, d.count);
  }
  return out;
}

// Returns false only for a malformed line. Growth, errors and budget overruns go into failures
// while the result stays true, so a caller must look at both.
bool CompareAccessCounts(const Profile& p, const std::string& recorded, std::vector<std::string>* failures,
                         std::vector<std::string>* notes) {
  std::map<std::string, std::map<std::string, uint64_t>> file;
  std::istringstream in(recorded);
  size_t line_no = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_no;
    if (line.empty() || line[0] == '#') continue;
    // When the first tab is missing, npos is passed on as the start and the second search fails as
    // well, so testing b covers both. Adding 1 to npos would wrap to 0 and search the line from
    // its beginning.
    size_t a = line.find('\t'), b = line.find('\t', a == std::string::npos ? a : a + 1);
    uint64_t count = 0;
    if (b == std::string::npos || !sim::ParseNumber(line.substr(b + 1), &count)) {
      failures->push_back(fmt::format("counts file line {}: not call<TAB>device<TAB>count", line_no));
      return false;
    }
    // Creates the call's entry even for a dash row, which then stores no device. If a call and
    // device are listed twice, the last count wins.
    std::map<std::string, uint64_t>& devices = file[line.substr(0, a)];
    if (line.substr(a + 1, b - a - 1) != "-") devices[line.substr(a + 1, b - a - 1)] = count;
  }
  // Walks the profiled calls only, so a call that is in the file but was not run goes unreported,
  // and a filtered profile can be checked against the full file.
  for (const ProfileResult& r : p.results) {
    if (!r.error.empty()) failures->push_back(fmt::format("{}: {}", r.c->name, r.error));
    if (!r.within_budget && r.c->bound == nullptr)
      failures->push_back(fmt::format("{}: {} in SMM, over the {} budget, with no stated bound", r.c->name,
                                      Duration(r.residency_ns), Duration(p.budget_ns)));
    auto it = file.find(r.c->name);
    if (it == file.end()) {
      failures->push_back(fmt::format("{}: not in the counts file", r.c->name));
      continue;
    }
    for (const DeviceUse& d : r.devices) {
      auto rec = it->second.find(d.key);
      // A device with no recorded count is taken as 0, so any use of a new device is growth. Going
      // from 24 to 30 is a failure marked +6, while going from 24 to 20 is just a note.
      uint64_t was = rec == it->second.end() ? 0 : rec->second;
      if (d.count > was)
        failures->push_back(
            fmt::format("{}: {} grew from {} to {} accesses (+{})", r.c->name, d.key, was, d.count, d.count - was));
      else if (d.count < was)
        notes->push_back(fmt::format("{}: {} fell from {} to {} accesses", r.c->name, d.key, was, d.count));
    }
    // Picks up recorded devices the call no longer touches, which the loop above cannot see
    // because it walks the current devices.
    for (const auto& held : it->second) {
      const std::string& key = held.first;
      uint64_t was = held.second;
      bool seen = std::any_of(r.devices.begin(), r.devices.end(), [&](const DeviceUse& d) { return d.key == key; });
      if (!seen && was > 0) notes->push_back(fmt::format("{}: {} fell from {} to 0 accesses", r.c->name, key, was));
    }
  }
  return true;
}

}  // namespace cli
