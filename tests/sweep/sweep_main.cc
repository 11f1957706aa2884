// platsmm_sweep: runs one section of the sweep on one engine and reports
// what the checks found.
//   platsmm_sweep --engine native|image --section NAME [--shard I/N] [--race] [--explain]
// --race rewrites each byte of RAM the driver reads right after the read,
// as a second processor could; --explain prints the accesses around each
// double fetch; --plant adds a driver access to SMRAM to every call that
// reads M[33], to show the sweep failing.
#include <fmt/format.h>

#include <cstring>
#include <map>
#include <string>

#include "protocol/caller_protocol.h"
#include "sim/checks/refetch_exceptions.h"
#include "sweep/sweep_sections.h"

int main(int argc, char** argv) {
  std::string engine = "native", section;
  int shard = 0, shards = 1;
  bool explain = false, race = false, plant = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--engine" && i + 1 < argc) {
      engine = argv[++i];
    } else if (a == "--plant") {
      plant = true;
    } else if (a == "--race") {
      race = true;
    } else if (a == "--explain") {
      explain = true;
    } else if (a == "--section" && i + 1 < argc) {
      section = argv[++i];
    } else if (a == "--shard" && i + 1 < argc && std::sscanf(argv[++i], "%d/%d", &shard, &shards) == 2 && shard >= 0 &&
               shard < shards) {
    } else {
      fmt::print(stderr,
                 "usage: platsmm_sweep --engine native|image --section NAME [--shard I/N] [--race] [--explain] "
                 "[--plant]\nsections:");
      for (const sweep::Section& s : sweep::Sections()) fmt::print(stderr, " {}", s.name);
      fmt::print(stderr, "\n");
      return 2;
    }
  }
  const sweep::Section* chosen = nullptr;
  for (const sweep::Section& s : sweep::Sections())
    if (section == s.name) chosen = &s;
  if (chosen == nullptr) {
    fmt::print(stderr, "platsmm_sweep: no section '{}'\n", section);
    return 2;
  }
  try {
    sweep::SweepMachine sm(engine);
    if (explain) sm.ExplainDoubleFetches();
    sm.set_race(race);
    if (plant) {
      // A planted fault, for the test that the sweep fails on one: with
      // every read of M[33] the driver also reads SMRAM's first byte.
      uint64_t m33 = sm.m().mailbox_base() + proto::kServiceCommand, smram = sm.smram().front().first;
      sm.m().hooks().Add({sim::AccessKind::MemRead, m33, m33, sim::HookTime::After, 0,
                          [&sm, smram](const sim::DriverAccess&) { sm.m().DriverMemRead(smram, 1); }});
    }
    chosen->run(sm, {shard, shards});
    sm.CheckCanaries();
    // Each finding once, with the first request it showed in and how often.
    std::map<std::string, std::pair<std::string, int>> seen;
    for (const sweep::SweepMachine::Finding& f : sm.findings()) {
      auto& e = seen[f.what];
      if (e.second++ == 0) e.first = f.where;
    }
    fmt::print("{} on the {} engine (shard {}/{}): {} requests, {} findings\n", chosen->name, engine, shard, shards,
               sm.requests(), sm.findings().size());
    std::vector<sim::RefetchException> exceptions = sim::checks::RefetchExceptions(sm.m());
    for (size_t i = 0; i < exceptions.size(); ++i)
      fmt::print("  re-reads excused as \"{}\": {}\n", exceptions[i].name, sm.excused()[i]);
    if (race) fmt::print("  bytes rewritten by the other processor: {}\n", sm.raced());
    int shown = 0;
    for (const auto& [key, e] : seen) {
      if (++shown > 200) break;
      fmt::print("  {}\n    first with {}{}\n", key, e.first, e.second > 1 ? fmt::format(", {} times", e.second) : "");
    }
    return sm.findings().empty() ? 0 : 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "platsmm_sweep: {}\n", e.what());
    return 2;
  }
}
