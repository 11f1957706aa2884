// The profile against the driver and the machine: every code the driver's
// tables serve is profiled, in every phase it works in; and the modeled
// time each call spent in SMM is accounted for, device by device.
#include <gtest/gtest.h>

#include <iomanip>
#include <regex>
#include <set>
#include <sstream>

#include "cli/help/catalogue.h"
#include "cli/profile/profile.h"

namespace {

using cli::CodeKind;

struct Served {
  CodeKind kind;
  uint8_t code;
  bool completion;  // table commands: in the completion phase
  bool operator<(const Served& o) const {
    return std::tie(kind, code, completion) < std::tie(o.kind, o.code, o.completion);
  }
};

std::string Text(const Served& s) {
  static const char* const kKinds[] = {"sub-function",        "function code", "request built-in",
                                       "completion built-in", "table command", "service command"};
  std::ostringstream out;
  out << kKinds[static_cast<int>(s.kind)] << " 0x" << std::hex << std::setw(2) << std::setfill('0') << int(s.code)
      << (s.kind == CodeKind::TableCommand ? (s.completion ? " (completion)" : " (request)") : "");
  return out.str();
}

uint8_t Hex(const std::string& s) { return static_cast<uint8_t>(std::stoul(s, nullptr, 16)); }

// The last byte a row's setup writes at mailbox offset off, or -1.
int LastMailboxWrite(const cli::ProfileCase& c, int off) {
  std::regex write("mbox write " + std::to_string(off) + " 0x([0-9a-f]{2})");
  int last = -1;
  std::string setup = c.setup;
  for (std::sregex_iterator it(setup.begin(), setup.end(), write), end; it != end; ++it) last = Hex((*it)[1]);
  return last;
}

// What a row reaches: its sub-function, or its function code and the
// command or service command its setup leaves in the mailbox.
std::set<Served> Reached(const cli::ProfileCase& c, const std::set<std::pair<CodeKind, uint8_t>>& builtins) {
  std::smatch m;
  std::string call = c.call;
  if (std::regex_match(call, m, std::regex("smi 0x([0-9A-Fa-f]{2})")))
    return {{CodeKind::SubFunction, Hex(m[1]), false}};
  if (!std::regex_match(call, m, std::regex("call (0x)?([0-9a-f]+)"))) return {};
  uint8_t fn = Hex(m[2]);
  std::set<Served> out = {{CodeKind::FunctionCode, fn, false}};
  if (fn == 1 && LastMailboxWrite(c, 33) >= 0)
    out.insert({CodeKind::ServiceCommand, uint8_t(LastMailboxWrite(c, 33)), false});
  int command = LastMailboxWrite(c, 32);
  if ((fn == 2 || fn == 0x82) && command >= 0) {
    CodeKind builtin = fn == 2 ? CodeKind::RequestBuiltin : CodeKind::CompletionBuiltin;
    uint8_t code = static_cast<uint8_t>(command);
    out.insert(builtins.count({builtin, code}) ? Served{builtin, code, false}
                                               : Served{CodeKind::TableCommand, code, fn == 0x82});
  }
  return out;
}

TEST(Profile, EveryServedCodeIsProfiledInEveryPhaseItWorksIn) {
  std::set<Served> wanted;
  std::set<std::pair<CodeKind, uint8_t>> builtins;
  for (const cli::ServedCode& s : cli::ServedCodes()) {
    if (s.kind == CodeKind::RequestBuiltin || s.kind == CodeKind::CompletionBuiltin) builtins.insert({s.kind, s.code});
    if (s.kind != CodeKind::TableCommand) {
      wanted.insert({s.kind, s.code, false});
      continue;
    }
    if (s.phases.find("request") != std::string::npos) wanted.insert({s.kind, s.code, false});
    if (s.phases.find("completion") != std::string::npos) wanted.insert({s.kind, s.code, true});
  }
  std::set<Served> reached;
  std::set<std::string> names;
  for (const cli::ProfileCase& c : cli::ProfileCases()) {
    EXPECT_TRUE(names.insert(c.name).second) << "two rows are called '" << c.name << "'";
    for (const Served& s : Reached(c, builtins)) reached.insert(s);
  }
  for (const Served& s : wanted)
    EXPECT_TRUE(reached.count(s)) << Text(s) << " has no row in cli/profile/profile_cases.cc";
}

// The modeled time of a call is the time of its accesses and flash-service
// operations: the devices account for the whole residency.
TEST(Profile, TheDevicesOfEveryCallAccountForItsResidency) {
  cli::Profile p;
  std::string error;
  ASSERT_TRUE(cli::RunProfile(sim::DefaultMachineConfig(), "native", "", &p, &error)) << error;
  ASSERT_EQ(p.results.size(), cli::ProfileCases().size());
  for (const cli::ProfileResult& r : p.results) {
    SCOPED_TRACE(r.c->name);
    EXPECT_EQ(r.error, "");
    uint64_t ns = 0, accesses = 0;
    for (const cli::DeviceUse& d : r.devices) {
      ns += d.ns;
      if (d.key.rfind("service:", 0) != 0 && d.key != "flash:erase" && d.key != "flash:write") accesses += d.count;
    }
    EXPECT_EQ(ns, r.residency_ns);
    EXPECT_EQ(accesses, r.accesses);
    EXPECT_EQ(r.within_budget, r.residency_ns <= p.budget_ns);
    if (!r.within_budget) {
      EXPECT_FALSE(r.dominant.empty());
    }
  }
}

// A flash block rewrite shows as one erase and one write of the flash
// service, with the cost model's times, besides the block's reads.
TEST(Profile, AFlashRewriteIsItsEraseAndWrite) {
  cli::Profile p;
  std::string error;
  ASSERT_TRUE(cli::RunProfile(sim::DefaultMachineConfig(), "native", "call 1: 0x3b commit", &p, &error)) << error;
  ASSERT_EQ(p.results.size(), 1u);
  const cli::ProfileResult& r = p.results[0];
  sim::CostModel costs;
  std::map<std::string, cli::DeviceUse> by_key;
  for (const cli::DeviceUse& d : r.devices) by_key[d.key] = d;
  EXPECT_EQ(by_key["flash:erase"].count, 1u);
  EXPECT_EQ(by_key["flash:erase"].ns, costs.flash_erase_4k_ns);
  EXPECT_EQ(by_key["flash:write"].count, 1u);
  EXPECT_EQ(by_key["flash:write"].ns, costs.flash_program_page_ns * 16);
  EXPECT_GE(by_key["flash:read"].count, 4096u / 8);
  ASSERT_FALSE(r.dominant.empty());
  EXPECT_EQ(r.dominant[0].what, "flash-service erase");
  EXPECT_FALSE(r.within_budget);
}

}  // namespace
